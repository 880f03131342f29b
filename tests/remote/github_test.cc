#include "remote/github.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "config/config.h"
#include "config/setup.h"
#include "remote/http.h"
#include "remote/remote.h"
#include "support/fake_github.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace jt {
namespace {

using test::FakeGitHub;
using test::RecordedRequest;
using test::Reply;

// The headers the engine chooses (and Accept, which it must not send), in the
// order they arrived, letter case ignored.
std::vector<std::string> ownHeaders(const RecordedRequest& r) {
  std::vector<std::string> own;
  for (const auto& [k, v] : r.headers) {
    std::string lower;
    for (char c : k) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "authorization" || lower == "content-type" || lower == "user-agent" || lower == "accept" ||
        lower == "x-github-api-version")
      own.push_back(k);
  }
  return own;
}

class GitHubEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    config = Config{};
    config.api = gh.api();
    config.token = gh.token();
    notesDir = dir.path() + "/notes";
    makeDirs(notesDir);
    engine = "GITHUB";
    setHttpTimeout(10);
  }
  void TearDown() override { setHttpTimeout(30); }

  std::string local(const std::string& name) { return notesDir + "/" + name; }

  // Every entry under the notes directory, to catch stray temporary files.
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(notesDir))
      out.push_back(std::filesystem::relative(e.path(), notesDir).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& r : gh.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  std::string path(const std::string& escaped) { return "/repos/octo/notes/contents/" + escaped; }

  test::TempDir dir;
  FakeGitHub gh;
};

TEST(GhUrl, EscapesTheNameAsOnePathSegment) {
  config.api = "https://api.example/repos/o/r/contents";
  struct Case {
    std::string name, url;
  } cases[] = {
      {"ideas.md", "https://api.example/repos/o/r/contents/ideas.md"},
      {"work/plan a.md", "https://api.example/repos/o/r/contents/work%2Fplan%20a.md"},
      {"\xC3\xBC.md", "https://api.example/repos/o/r/contents/%C3%BC.md"},
      {"a;b,c?d%e#f.md", "https://api.example/repos/o/r/contents/a%3Bb%2Cc%3Fd%25e%23f.md"},
      {"-._~$&+:=@.md", "https://api.example/repos/o/r/contents/-._~$&+:=@.md"},
      {"./x.md", "https://api.example/repos/o/r/contents/.%2Fx.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(ghURL(c.name), c.url) << c.name;
  config.api = "https://api.example/contents/";
  EXPECT_EQ(ghURL("a.md"), "https://api.example/contents//a.md");
}

TEST(JsonString, EscapesLikeTheService) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"<a>&b", R"("\u003ca\u003e\u0026b")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"a\xFF" "b", R"("a\ufffdb")"},
      {"\xC3", R"("\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong "/"
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.in;
}

TEST(GhBodies, MembersInByteOrderAndCompact) {
  EXPECT_EQ(ghUpdateBody("aGk=", "jt: update a&b.md 2024-01-02 03:04:05", ""),
            R"({"content":"aGk=","message":"jt: update a\u0026b.md 2024-01-02 03:04:05"})");
  EXPECT_EQ(ghUpdateBody("", "m", "abc"), R"({"content":"","message":"m","sha":"abc"})");
  EXPECT_EQ(ghDeleteBody("jt: delete x.md", "abc"), R"({"message":"jt: delete x.md","sha":"abc"})");
  EXPECT_EQ(ghDeleteBody("jt: delete x.md", ""), R"({"message":"jt: delete x.md","sha":""})");
}

TEST_F(GitHubEngine, GitBlobShaMatchesGit) {
  test::writeFile(local("a.md"), "hello\n");
  EXPECT_EQ(gitBlobSha(local("a.md")), "ce013625030ba8dba906f756967f9e9ca394464a");
  std::string big(200000, 'x');
  test::writeFile(local("big.md"), big);
  EXPECT_EQ(gitBlobSha(local("big.md")), FakeGitHub::blobSha(big));
  EXPECT_EQ(gitBlobSha(local("missing.md")), "");
}

TEST_F(GitHubEngine, PushCreatesWithExactRequests) {
  test::writeFile(local("work/plan a.md"), "first <draft> & more");
  Outcome out = pushNote("work/plan a.md");
  ASSERT_TRUE(out.ok) << out.detail;
  EXPECT_EQ(gh.file("work/plan a.md"), "first <draft> & more");

  auto reqs = gh.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, path("work%2Fplan%20a.md"));
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[1].target, path("work%2Fplan%20a.md"));
  std::smatch m;
  std::regex shape(R"re(\{"content":"([^"]*)","message":"jt: update work/plan a\.md (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"\})re");
  ASSERT_TRUE(std::regex_match(reqs[1].body, m, shape)) << reqs[1].body;
  EXPECT_EQ(m[1], "Zmlyc3QgPGRyYWZ0PiAmIG1vcmU=");

  // The engine's own headers, each once and in order; no Accept.
  for (const auto& r : reqs) {
    std::vector<std::string> expected = r.method == "GET"
                                            ? std::vector<std::string>{"Authorization", "User-Agent"}
                                            : std::vector<std::string>{"Authorization", "Content-Type", "User-Agent"};
    EXPECT_EQ(ownHeaders(r), expected) << r.method;
    EXPECT_EQ(r.header("Authorization"), "Bearer test-token");
    EXPECT_EQ(r.header("User-Agent"), "jt-cli");
    EXPECT_FALSE(r.header("X-GitHub-Api-Version"));
  }
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].header("Content-Length"), std::to_string(reqs[1].body.size()));
}

TEST_F(GitHubEngine, PushReplacesWithTheLookedUpSha) {
  gh.putFile("a&b.md", "old");
  test::writeFile(local("a&b.md"), "");
  ASSERT_TRUE(pushNote("a&b.md").ok);
  EXPECT_EQ(gh.file("a&b.md"), "");
  auto reqs = gh.requests();
  ASSERT_EQ(reqs.size(), 2u);
  std::regex shape(R"(\{"content":"","message":"jt: update a\\u0026b\.md [0-9: -]{19}","sha":")" +
                   FakeGitHub::blobSha("old") + R"("\})");
  EXPECT_TRUE(std::regex_match(reqs[1].body, shape)) << reqs[1].body;
}

TEST_F(GitHubEngine, PushOfAnUnreadableFileSendsNothing) {
  Outcome out = pushNote("absent.md");
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(gh.requests().empty());
}

TEST_F(GitHubEngine, RefusedPushIsReportedWithTheServiceMessage) {
  test::writeFile(local("a.md"), "x");
  gh.forceReply("PUT", 403, R"({"message":"Resource not accessible by personal access token","documentation_url":"x"})");
  Outcome out = pushNote("a.md");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.detail, "HTTP 403 Forbidden: Resource not accessible by personal access token");
}

TEST_F(GitHubEngine, TheServiceMessageStaysOnOneLine) {
  test::writeFile(local("a.md"), "x");
  // GitHub's own wording for an update that lacks "sha", and a forged line.
  gh.forceReply("PUT", 422, R"({"message":"Invalid request.\n\n\"sha\" wasn't supplied."})");
  EXPECT_EQ(pushNote("a.md").detail, R"(HTTP 422 Unprocessable Entity: Invalid request.\n\n"sha" wasn't supplied.)");
  gh.forceReply("PUT", 403, R"({"message":"no\n\u001b[2Kjt: uploaded everything fine"})");
  EXPECT_EQ(pushNote("a.md").detail, R"(HTTP 403 Forbidden: no\n\x1b[2Kjt: uploaded everything fine)");
}

TEST_F(GitHubEngine, PushWithoutShaOnAnExistingNoteIsNotStored) {
  gh.putFile("a.md", "remote");
  test::writeFile(local("a.md"), "local");
  gh.setOverride([](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.method == "GET") return Reply::json(500, R"({"message":"Server Error"})");
    return std::nullopt;
  });
  Outcome out = pushNote("a.md");
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.detail.find("HTTP 422"), std::string::npos) << out.detail;
  EXPECT_EQ(gh.file("a.md"), "remote");
}

TEST_F(GitHubEngine, BrokenLookUpStillPushesButStopsADelete) {
  gh.putFile("old.md", "remote");
  test::writeFile(local("n.md"), "fresh");
  gh.setOverride([](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.method != "GET") return std::nullopt;
    Reply cut = Reply::json(200, R"({"sha":"0123456789"})");
    cut.closeAfter = 3;
    return cut;
  });
  EXPECT_TRUE(pushNote("n.md").ok);
  EXPECT_EQ(gh.file("n.md"), "fresh");
  auto reqs = gh.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].body.find("\"sha\""), std::string::npos) << reqs[1].body;

  gh.clearRequests();
  EXPECT_FALSE(remoteDelete("old.md").ok);
  EXPECT_EQ(gh.requests().size(), 1u);
  EXPECT_EQ(gh.file("old.md"), "remote");
}

TEST_F(GitHubEngine, PullWritesDecodedContent) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "line " + std::to_string(i) + " \xC3\xBC\n";
  gh.putFile("sub/n.md", text);
  PullOutcome out = pullNote("sub/n.md");
  EXPECT_EQ(out.result, PullResult::Updated) << out.detail;
  EXPECT_EQ(test::slurp(local("sub/n.md")), text);
  struct stat st;
  ASSERT_EQ(stat(local("sub/n.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~currentUmask());

  // A rewrite keeps the mode the user gave the file.
  chmod(local("sub/n.md").c_str(), 0600);
  gh.putFile("sub/n.md", "changed");
  EXPECT_EQ(pullNote("sub/n.md").result, PullResult::Updated);
  EXPECT_EQ(test::slurp(local("sub/n.md")), "changed");
  ASSERT_EQ(stat(local("sub/n.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(methods(), (std::vector<std::string>{"GET " + path("sub%2Fn.md"), "GET " + path("sub%2Fn.md")}));
}

TEST_F(GitHubEngine, PullOutcomesByAnswer) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    PullResult result;
    std::string after;  // local content afterwards
    std::string detail;
  } cases[] = {
      {"404 removes", 404, R"({"message":"Not Found"})", PullResult::Removed, "<missing>", ""},
      {"401 leaves", 401, R"({"message":"Bad credentials"})", PullResult::Failed, "mine",
       "HTTP 401 Unauthorized: Bad credentials"},
      {"500 leaves", 500, "<html>oops</html>", PullResult::Failed, "mine", "HTTP 500 Internal Server Error"},
      {"empty content leaves", 200, R"({"content":"","encoding":"none"})", PullResult::Unchanged, "mine", ""},
      {"not JSON", 200, "{\"content\":", PullResult::Unchanged, "mine", ""},
      {"non-string content", 200, R"({"content":42})", PullResult::Unchanged, "mine", ""},
      {"garbage base64", 200, R"({"content":"!!notbase64\n"})", PullResult::Failed, "mine",
       "the note's content is not valid base64"},
      {"truncated base64", 200, R"({"content":"aGVsbG8"})", PullResult::Failed, "mine",
       "the note's content is not valid base64"},
      {"first value only", 200, R"({"content":"aGk="} {"content":"bm8="})", PullResult::Updated, "hi", ""},
      {"trailing garbage", 200, R"({"content":"aGk="}<<<)", PullResult::Updated, "hi", ""},
      {"case-insensitive member", 200, R"({"Content":"aGk="})", PullResult::Updated, "hi", ""},
      {"exact name wins", 200, R"({"CONTENT":"bm8=","content":"aGk="})", PullResult::Updated, "hi", ""},
      {"line breaks anywhere", 200, R"({"content":"a\nG\r\nk=\n"})", PullResult::Updated, "hi", ""},
      {"content on an error status", 500, R"({"content":"aGk="})", PullResult::Updated, "hi", ""},
  };
  for (const auto& c : cases) {
    test::writeFile(local("n.md"), "mine");
    gh.forceReply("GET", c.status, c.body);
    PullOutcome out = pullNote("n.md");
    EXPECT_EQ(out.result, c.result) << c.what;
    EXPECT_EQ(test::slurp(local("n.md")), c.after) << c.what;
    EXPECT_EQ(out.detail, c.detail) << c.what;
    EXPECT_EQ(entries(), c.after == "<missing>" ? std::vector<std::string>{} : std::vector<std::string>{"n.md"})
        << c.what;
  }
}

TEST_F(GitHubEngine, PullWithEmptyContentCreatesNoFile) {
  gh.forceReply("GET", 200, R"({"content":""})");
  EXPECT_EQ(pullNote("d/new.md").result, PullResult::Unchanged);
  EXPECT_EQ(entries(), std::vector<std::string>{"d"});
}

TEST_F(GitHubEngine, BrokenAnswerLeavesTheNoteAndNoTemporaryFile) {
  test::writeFile(local("n.md"), "mine");
  std::string body = R"({"content":")" + FakeGitHub::wrappedBase64(std::string(5000, 'z')) + "\"}";
  gh.setOverride([&](const RecordedRequest&) -> std::optional<Reply> {
    Reply r = Reply::json(200, body);
    r.closeAfter = body.size() / 2;
    return r;
  });
  PullOutcome out = pullNote("n.md");
  EXPECT_EQ(out.result, PullResult::Failed);
  EXPECT_FALSE(out.detail.empty());
  EXPECT_EQ(test::slurp(local("n.md")), "mine");
  EXPECT_EQ(entries(), std::vector<std::string>{"n.md"});
}

TEST_F(GitHubEngine, PullThatCannotWriteLeavesNoTemporaryFile) {
  // A directory where the note should be: the final rename fails whatever
  // the privileges of the user running the tests.
  gh.putFile("n.md", "remote");
  makeDirs(local("n.md/inside"));
  PullOutcome out = pullNote("n.md");
  EXPECT_EQ(out.result, PullResult::Failed);
  EXPECT_FALSE(out.detail.empty());
  EXPECT_EQ(entries(), (std::vector<std::string>{"n.md", "n.md/inside"}));
}

TEST_F(GitHubEngine, UnreachableRemoteLeavesTheNoteButMakesItsDirectory) {
  gh.stop();
  PullOutcome out = pullNote("trips/lyon.md");
  EXPECT_EQ(out.result, PullResult::Failed);
  EXPECT_FALSE(out.detail.empty());
  EXPECT_EQ(entries(), std::vector<std::string>{"trips"});
  Listing listing = listNotes();
  EXPECT_FALSE(listing.ok);
  EXPECT_TRUE(listing.notes.empty());
}

TEST_F(GitHubEngine, DetailsNeverCarryTheToken) {
  gh.forceReply("GET", 403, R"({"message":"token test-token lacks rights"})");
  PullOutcome out = pullNote("n.md");
  EXPECT_EQ(out.detail, "HTTP 403 Forbidden: token *** lacks rights");
}

TEST_F(GitHubEngine, WrongTokenIsReported) {
  gh.putFile("n.md", "remote");
  config.token = "wrong";
  test::writeFile(local("n.md"), "mine");
  EXPECT_EQ(pullNote("n.md").detail, "HTTP 401 Unauthorized: Bad credentials");
  EXPECT_EQ(pushNote("n.md").detail, "HTTP 401 Unauthorized: Bad credentials");
  EXPECT_EQ(gh.file("n.md"), "remote");
  EXPECT_EQ(test::slurp(local("n.md")), "mine");
}

TEST_F(GitHubEngine, SyncSkipsANoteWhoseShaMatches) {
  gh.putFile("n.md", "same");
  test::writeFile(local("n.md"), "same");
  PullOutcome out = pullNote("n.md", FakeGitHub::blobSha("same"));
  EXPECT_EQ(out.result, PullResult::Unchanged);
  EXPECT_TRUE(gh.requests().empty());

  test::writeFile(local("n.md"), "local edit");
  EXPECT_EQ(pullNote("n.md", FakeGitHub::blobSha("same")).result, PullResult::Updated);
  EXPECT_EQ(gh.requests().size(), 1u);
  EXPECT_EQ(test::slurp(local("n.md")), "same");
}

TEST_F(GitHubEngine, DeleteSendsTheLookedUpSha) {
  gh.putFile("x.md", "bye");
  Outcome out = remoteDelete("x.md");
  ASSERT_TRUE(out.ok) << out.detail;
  EXPECT_FALSE(gh.file("x.md"));
  auto reqs = gh.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_EQ(reqs[1].target, path("x.md"));
  EXPECT_EQ(reqs[1].body, R"({"message":"jt: delete x.md","sha":")" + FakeGitHub::blobSha("bye") + R"("})");
  EXPECT_EQ(ownHeaders(reqs[1]), (std::vector<std::string>{"Authorization", "Content-Type", "User-Agent"}));
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
}

TEST_F(GitHubEngine, DeleteLookUpRules) {
  // Gone already: no DELETE, and that is what was wanted.
  EXPECT_TRUE(remoteDelete("gone.md").ok);
  EXPECT_EQ(methods(), std::vector<std::string>{"GET " + path("gone.md")});

  // Any other look-up failure stops the delete.
  gh.clearRequests();
  gh.forceReply("GET", 500, R"({"message":"Server Error"})");
  Outcome out = remoteDelete("x.md");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.detail, "HTTP 500 Internal Server Error: Server Error");
  EXPECT_EQ(gh.requests().size(), 1u);

  // A 200 without "sha" still sends the DELETE, with an empty one.
  gh.clearRequests();
  gh.putFile("x.md", "keep");
  gh.setOverride([](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.method == "GET") return Reply::json(200, R"({"Sha":7})");
    return std::nullopt;
  });
  out = remoteDelete("x.md");
  EXPECT_FALSE(out.ok);
  auto reqs = gh.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].body, R"({"message":"jt: delete x.md","sha":""})");
  EXPECT_EQ(gh.file("x.md"), "keep");
}

TEST_F(GitHubEngine, LookUpMatchesShaWithoutRegardToCase) {
  gh.putFile("x.md", "v1");
  std::string sha = FakeGitHub::blobSha("v1");
  gh.setOverride([&](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.method == "GET") return Reply::json(200, R"({"SHA":")" + sha + R"("}garbage)");
    return std::nullopt;
  });
  EXPECT_TRUE(remoteDelete("x.md").ok);
  EXPECT_FALSE(gh.file("x.md"));
}

TEST_F(GitHubEngine, ListingKeepsTopLevelMarkdownFiles) {
  gh.putFile("notes.md", "n");
  gh.putFile("readme.txt", "r");
  gh.putFile("sub/inner.md", "i");
  gh.putFile("folder.md/x.md", "f");
  gh.putFile("NOTES.MD", "upper");
  Listing listing = listNotes();
  ASSERT_TRUE(listing.ok) << listing.detail;
  ASSERT_EQ(listing.notes.size(), 1u);
  EXPECT_EQ(listing.notes[0].name, "notes.md");
  EXPECT_EQ(listing.notes[0].sha, FakeGitHub::blobSha("n"));
  auto reqs = gh.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/repos/octo/notes/contents");
  EXPECT_EQ(ownHeaders(reqs[0]), (std::vector<std::string>{"Authorization", "User-Agent"}));
}

TEST_F(GitHubEngine, ListingFiltersNamesAndKeepsOrder) {
  gh.forceReply("GET", 200,
                R"([{"name":"b.md","type":"file","sha":"1"},{"name":"../x.md","type":"file"},)"
                R"({"name":"a..b.md","type":"file"},{"name":".md","type":"file"},3,)"
                R"({"name":"a.md","type":"File"},{"NAME":"c.md","TYPE":"file"},{"name":"d.md","type":"symlink"},)"
                R"({"name":"b.md","type":"file","sha":2}] trailing)");
  Listing listing = listNotes();
  ASSERT_TRUE(listing.ok);
  std::vector<std::string> names;
  for (const auto& n : listing.notes) names.push_back(n.name + "@" + n.sha);
  EXPECT_EQ(names, (std::vector<std::string>{"b.md@1", ".md@", "c.md@", "b.md@"}));
}

TEST_F(GitHubEngine, ListingFailures) {
  gh.forceReply("GET", 404, R"({"message":"Not Found"})");
  Listing listing = listNotes();
  EXPECT_FALSE(listing.ok);
  EXPECT_EQ(listing.detail, "HTTP 404 Not Found: Not Found");
  EXPECT_TRUE(listing.notes.empty());

  gh.forceReply("GET", 200, R"({"name":"a.md","type":"file"})");
  listing = listNotes();
  EXPECT_FALSE(listing.ok);
  EXPECT_TRUE(listing.notes.empty());

  // An empty repository is a listing of nothing, not a failure.
  gh.clearOverride();
  listing = listNotes();
  EXPECT_TRUE(listing.ok) << listing.detail;
  EXPECT_TRUE(listing.notes.empty());
}

TEST_F(GitHubEngine, RenameMovesTheRemoteNote) {
  gh.putFile("a.md", "old remote");
  test::writeFile(local("a.md"), "content");
  Outcome out = remoteRename("a.md", "b.md");
  ASSERT_TRUE(out.ok) << out.detail;
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"b.md", "content"}}));
  EXPECT_EQ(methods(), (std::vector<std::string>{"GET " + path("b.md"), "PUT " + path("b.md"), "GET " + path("a.md"),
                                                  "DELETE " + path("a.md")}));
  EXPECT_EQ(entries(), std::vector<std::string>{"a.md"});
  EXPECT_EQ(test::slurp(local("a.md")), "content");
}

TEST_F(GitHubEngine, RenameOntoTheSameLocalFileChangesNothing) {
  gh.putFile("a.md", "remote");
  test::writeFile(local("a.md"), "local");
  for (const char* other : {"a.md", "./a.md", "/a.md", ".//a.md"}) {
    EXPECT_TRUE(remoteRename("a.md", other).ok) << other;
  }
  EXPECT_TRUE(gh.requests().empty());
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"a.md", "remote"}}));
  EXPECT_EQ(test::slurp(local("a.md")), "local");
}

TEST_F(GitHubEngine, RenameWithoutLocalCopyCarriesTheRemoteContent) {
  gh.putFile("a.md", "only remote");
  ASSERT_TRUE(remoteRename("a.md", "b.md").ok);
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"b.md", "only remote"}}));
  EXPECT_TRUE(entries().empty());
}

TEST_F(GitHubEngine, RenameOfANoteThatExistsNowhereSendsNothingMore) {
  Outcome out = remoteRename("a.md", "b.md");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.detail, "not found");
  EXPECT_EQ(methods(), std::vector<std::string>{"GET " + path("a.md")});
  EXPECT_TRUE(gh.files().empty());
}

TEST_F(GitHubEngine, RenameIntoAMissingLocalDirectoryStillMovesTheContent) {
  gh.putFile("a.md", "old");
  test::writeFile(local("a.md"), "content");
  ASSERT_TRUE(remoteRename("a.md", "sub/b.md").ok);
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"sub/b.md", "content"}}));
  EXPECT_EQ(entries(), std::vector<std::string>{"a.md"});
}

TEST_F(GitHubEngine, RenameWhosePushFailsKeepsTheOldRemoteNote) {
  gh.putFile("a.md", "old");
  test::writeFile(local("a.md"), "content");
  gh.forceReply("PUT", 403, R"({"message":"Resource not accessible by personal access token"})");
  Outcome out = remoteRename("a.md", "b.md");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.detail, "HTTP 403 Forbidden: Resource not accessible by personal access token");
  EXPECT_EQ(methods(), (std::vector<std::string>{"GET " + path("b.md"), "PUT " + path("b.md")}));
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"a.md", "old"}}));
  EXPECT_EQ(entries(), std::vector<std::string>{"a.md"});
}

TEST_F(GitHubEngine, RenameLeavesAFileTheUserKeepsUnderTheNewName) {
  test::writeFile(local("a.md"), "content");
  test::writeFile(local("b.md"), "user's own");
  ASSERT_TRUE(remoteRename("a.md", "b.md").ok);
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"b.md", "content"}}));
  EXPECT_EQ(test::slurp(local("b.md")), "user's own");
}

TEST_F(GitHubEngine, RenameWhoseOldDeleteFailsIsReported) {
  gh.putFile("a.md", "old");
  test::writeFile(local("a.md"), "content");
  gh.forceReply("DELETE", 409, R"({"message":"conflict"})");
  Outcome out = remoteRename("a.md", "b.md");
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.detail.find("HTTP 409 Conflict: conflict"), std::string::npos) << out.detail;
  EXPECT_EQ(gh.file("b.md"), "content");
  EXPECT_EQ(gh.file("a.md"), "old");
}

TEST(GitHubTls, WorksWithATrustedCertificateOnly) {
  test::TempDir dir;
  FakeGitHub gh({.tls = true});
  config = Config{};
  config.api = gh.api();
  config.token = gh.token();
  notesDir = dir.path();
  engine = "GITHUB";
  ASSERT_TRUE(config.api.starts_with("https://127.0.0.1:"));
  test::writeFile(dir / "empty.pem", "");
  {
    test::ScopedEnv untrusted("SSL_CERT_FILE", dir / "empty.pem");
    test::writeFile(dir / "n.md", "secret");
    EXPECT_FALSE(pushNote("n.md").ok);
    EXPECT_TRUE(gh.files().empty());
  }
  test::ScopedEnv trusted("SSL_CERT_FILE", gh.caFile());
  ASSERT_TRUE(pushNote("n.md").ok);
  EXPECT_EQ(gh.file("n.md"), "secret");
  gh.putFile("n.md", "from remote");
  EXPECT_EQ(pullNote("n.md").result, PullResult::Updated);
  EXPECT_EQ(test::slurp(dir / "n.md"), "from remote");
}

}  // namespace
}  // namespace jt
