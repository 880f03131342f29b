#include "remote/github.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "config/config.h"
#include "config/setup.h"
#include "remote/http.h"
#include "remote/remote.h"
#include "store/store.h"
#include "support/scoped.h"
#include "support/content.h"
#include "support/fake_github.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace jt {
namespace {

using test::FakeGitHub;
using test::MemorySink;
using test::MemorySource;
using test::RecordedRequest;
using test::Reply;

// The headers the engine chooses (and Accept, which it must not send), in the
// order they arrived, letter case ignored.
std::vector<std::string> ownHeaders(const RecordedRequest& r) {
  std::vector<std::string> own;
  for (const auto& [k, v] : r.headers) {
    for (std::string_view name : {"Authorization", "Content-Type", "User-Agent", "Accept", "X-GitHub-Api-Version"})
      if (equalsIgnoringAsciiCase(k, name)) own.push_back(k);
  }
  return own;
}

class GitHubEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    config.api = gh.api();
    config.token = gh.token();
    makeDirs(notesDir);
  }

  std::string local(const std::string& name) { return notesDir + "/" + name; }

  std::string memo;  ///< what the engine keeps between runs, as the sync state would

  // Every entry under the notes directory, to catch stray temporary files.
  std::vector<std::string> entries() { return test::entriesBelow(notesDir); }

  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& r : gh.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // Takes a name already escaped, so tests spell out the expected escapes instead of asking
  // ghURL() for them.
  std::string path(const std::string& escaped) { return "/repos/octo/notes/contents/" + escaped; }

  test::TempDir dir;
  FakeGitHub gh;
  // Put back when the test ends, however it ends.
  test::Scoped<Config> config_{config, Config{}};
  test::Scoped<std::string> notesDir_{notesDir, dir.path() + "/notes"};
  test::Scoped<std::string> engine_{engine, "GITHUB"};
  test::ScopedHttp http_{10, 1};
};

TEST(GhUrl, EscapesTheNameAsOnePathSegment) {
  config.api = "https://api.example/repos/o/r/contents";
  // The name is escaped byte by byte, the slash included: "work/plan a.md" becomes
  // "work%2Fplan%20a.md", and the two bytes of a u with umlaut become "%C3%BC". The characters
  // -._~$&+:=@ stay as they are. No path is tidied, so "./x.md" keeps its dot.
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

TEST(ArchivePays, WhenItSavesRoundTripsAndCarriesLittleElse) {
  constexpr uint64_t KB = 1024, MB = 1024 * KB;
  // The rows sit on both sides of the turning points. Two notes of 10 KB pay in a 20 KB repository
  // and not in one of 30 KB; nine small notes pay in 500 KB where eight in 100 KB do not. Nine
  // beside a gigabyte do not pay either, so the count alone does not decide.
  struct Case {
    size_t count;
    uint64_t bytes, repoBytes;
    bool pays;
  } cases[] = {
      {0, 0, 0, false},              // nothing to fetch
      {1, 10 * KB, 10 * KB, false},  // one note: one request either way
      {2, 10 * KB, 20 * KB, true},   // half of the repository
      {2, 10 * KB, 30 * KB, false},  // two notes of a larger repository
      {9, 9 * KB, 500 * KB, true},   // many notes, little beside them
      {200, 2 * MB, 10 * MB, true},  // a first sync
      {9, 9 * KB, 1024 * MB, false}, // a few notes beside a gigabyte of pictures
      {8, 8 * KB, 100 * KB, false},  // a handful
  };
  for (const Case& c : cases)
    EXPECT_EQ(archivePays(c.count, c.bytes, c.repoBytes), c.pays) << c.count << " " << c.bytes << " " << c.repoBytes;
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

TEST(GhDeleteBody, MembersInByteOrderAndCompact) {
  EXPECT_EQ(ghDeleteBody("jt: delete x.md", "abc"), R"({"message":"jt: delete x.md","sha":"abc"})");
  // An empty sha is still written as a member and not left out.
  EXPECT_EQ(ghDeleteBody("jt: delete x.md", ""), R"({"message":"jt: delete x.md","sha":""})");
}

TEST_F(GitHubEngine, FetchAsksForTheRawBytesAndComputesTheSha) {
  gh.putFile("work/plan a.md", "plan\n");
  MemorySink sink;
  Fetched f = fetchNote(memo, "work/plan a.md", sink.sink());
  ASSERT_EQ(f.result, Fetched::Found) << f.detail;
  EXPECT_EQ(sink.bytes, "plan\n");
  // The raw answer carries no sha field, so the version has to be computed from the bytes: git's
  // blob hash, which covers a header with the length as well as the content.
  EXPECT_EQ(f.version, FakeGitHub::blobSha("plan\n"));
  EXPECT_EQ(f.digest, f.version);
  ASSERT_EQ(gh.requests().size(), 1u);
  const RecordedRequest q = gh.requests()[0];
  EXPECT_EQ(q.method + " " + q.target, "GET " + path("work%2Fplan%20a.md"));
  EXPECT_EQ(ownHeaders(q), (std::vector<std::string>{"Authorization", "Accept", "User-Agent"}));
  EXPECT_EQ(q.header("Accept"), "application/vnd.github.raw+json");
  EXPECT_EQ(q.header("Authorization"), "Bearer " + gh.token());
  EXPECT_EQ(q.header("User-Agent"), "jt-cli");

  EXPECT_EQ(fetchNote(memo, "nothing.md", sink.sink()).result, Fetched::Missing);
}

// Above 1 MB the JSON form carries no content at all; the raw form does,
// up to GitHub's 100 MB, streamed in constant memory.
TEST_F(GitHubEngine, FetchesLargeNotesWhole) {
  setHttpTimeout(30);
  // 1536 << 10 is 1,572,864 bytes, above the 1 MB bound, and 50 << 20 is 52,428,800.
  for (size_t size : {size_t{1536} << 10, size_t{50} << 20}) {
    SCOPED_TRACE(size);
    std::string big(size, 'b');
    // Breaks the run of equal bytes, so that pieces put together in the wrong order change the
    // text.
    big.replace(size / 2, 5, "MIDDL");
    gh.putFile("big.md", big);
    NoteWriter writer("big.md");
    Fetched f = fetchNote(memo, "big.md", writer.sink());
    ASSERT_EQ(f.result, Fetched::Found) << f.detail;
    EXPECT_EQ(f.version, FakeGitHub::blobSha(big));
    std::string error;
    // The writer replaces the note at commit(), after the fetch has reported success; until then
    // the bytes are not in big.md.
    ASSERT_TRUE(writer.commit(false, &error)) << error;
    EXPECT_EQ(test::slurp(local("big.md")), big);
  }
}

// A server that answers with the JSON form despite the media type asked for.
TEST_F(GitHubEngine, FetchReadsTheJsonFormAndRefusesWhatIsNotANote) {
  // An answer in JSON counts as a note when it describes a file and its content decodes. The other
  // rows must fail with a reason of their own, so that an error page or a folder listing is not
  // saved as the note's text.
  struct Case {
    std::string what;
    std::string body;
    Fetched::Result result;
    std::string detail;
  } cases[] = {
      {"content inline", R"({"type":"file","encoding":"base64","content":"aGk=\n","sha":"x"})", Fetched::Found, ""},
      {"too large for the JSON form", R"({"type":"file","encoding":"none","content":"","sha":"x"})", Fetched::Failed,
       "the server did not send the note's content (encoding \"none\")"},
      {"a folder", R"([{"type":"file","name":"a.md"}])", Fetched::Failed,
       "the answer does not describe a note (a folder of that name?)"},
      {"not JSON at all", "<html>portal</html>", Fetched::Failed, "the answer is neither the note nor readable JSON"},
      {"broken base64", R"({"type":"file","encoding":"base64","content":"a!=="})", Fetched::Failed,
       "the note's content is not valid base64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gh.setOverride([&](const RecordedRequest&) -> std::optional<Reply> {
      Reply r = Reply::json(200, c.body);
      return r;
    });
    MemorySink sink;
    Fetched f = fetchNote(memo, "n.md", sink.sink());
    EXPECT_EQ(f.result, c.result);
    EXPECT_EQ(f.detail, c.detail);
    if (c.result == Fetched::Found) {
      EXPECT_EQ(sink.bytes, "hi");
      // The sha in the answer is "x", but the version is computed from the decoded bytes.
      EXPECT_EQ(f.version, FakeGitHub::blobSha("hi"));
    }
  }
}

// A note whose bytes never stop coming ends with the time limit of each
// attempt; nothing of it is kept.
TEST_F(GitHubEngine, EndlessNoteIsAFailureAndLeavesNothing) {
  test::writeFile(local("n.md"), "as it was\n");
  gh.setOverride([](const RecordedRequest&) -> std::optional<Reply> {
    Reply r = Reply::text(200, std::string(1 << 20, 'e'));
    r.headers = {{"Content-Type", "application/vnd.github.raw; charset=utf-8"}};
    // Sends 1000 bytes and then pauses for 5000 ms, longer than the limit set below, so an attempt
    // gets a beginning and then runs out of time.
    r.stallAfter = 1000;
    r.stallMs = 5000;
    return r;
  });
  setHttpTimeout(1);
  {
    // The inner block destroys the uncommitted writer before entries() is checked; a temporary
    // file it still held could be found otherwise.
    NoteWriter writer("n.md");
    Fetched f = fetchNote(memo, "n.md", writer.sink());
    EXPECT_EQ(f.result, Fetched::Failed);
    EXPECT_TRUE(f.detail.ends_with(", after 3 attempts")) << f.detail;
  }
  EXPECT_EQ(test::slurp(local("n.md")), "as it was\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"n.md"});
}

// The caller names the version it expects, so the PUT carries it at once:
// no look-up first.
TEST_F(GitHubEngine, StorePutsAtOnceWithExactRequests) {
  MemorySource src("first <draft> & more");
  // Expect{true, {}} says that no note may exist yet. With false, the second member is the version
  // to replace, or empty for whatever is there.
  Stored s = storeNote(memo, "work/plan a.md", src.source(), Expect{true, {}});
  ASSERT_EQ(s.result, Stored::Done) << s.detail;
  EXPECT_EQ(s.version, FakeGitHub::blobSha("first <draft> & more"));
  EXPECT_EQ(gh.file("work/plan a.md"), "first <draft> & more");
  std::vector<RecordedRequest> got = gh.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method + " " + got[0].target, "PUT " + path("work%2Fplan%20a.md"));
  EXPECT_EQ(ownHeaders(got[0]), (std::vector<std::string>{"Authorization", "Content-Type", "User-Agent"}));
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  EXPECT_EQ(got[0].header("Content-Length"), std::to_string(got[0].body.size()));
  // A pattern is needed for the time in the message, which differs from run to run. The rest is
  // fixed to the byte, including the order of members, content before message.
  std::regex shape(R"(\{"content":"Zmlyc3QgPGRyYWZ0PiAmIG1vcmU=","message":"jt: update work/plan a\.md \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}"\})");
  EXPECT_TRUE(std::regex_match(got[0].body, shape)) << got[0].body;

  // An update carries the expected sha.
  gh.clearRequests();
  MemorySource second("second");
  s = storeNote(memo, "work/plan a.md", second.source(), Expect{false, s.version});
  ASSERT_EQ(s.result, Stored::Done) << s.detail;
  EXPECT_EQ(gh.file("work/plan a.md"), "second");
  ASSERT_EQ(gh.requests().size(), 1u);
  EXPECT_TRUE(gh.requests()[0].body.ends_with(",\"sha\":\"" + FakeGitHub::blobSha("first <draft> & more") + "\"}"))
      << gh.requests()[0].body;
}

// What the service refuses is a conflict, told by the PUT's own answer: a
// stale sha (409), a create over an existing note (422). Only "whatever is
// there" looks the sha up, after the service asked for one.
TEST_F(GitHubEngine, StoreConflictsComeFromThePut) {
  // The third row shows the fallback: the PUT without a sha is refused, a GET finds the current
  // sha, and the second PUT carries it. The first row has a sha already and ends at the refusal.
  struct Case {
    const char* what;
    Expect expect;
    Stored::Result result;
    std::vector<std::string> methods;
  } cases[] = {
      {"stale sha", Expect{false, FakeGitHub::blobSha("older")}, Stored::Conflict, {"PUT"}},
      // A refused create asks once whether a folder is in the way.
      {"create over a note", Expect{true, {}}, Stored::Conflict, {"PUT", "GET"}},
      {"whatever is there", Expect{false, {}}, Stored::Done, {"PUT", "GET", "PUT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gh.putFile("n.md", "theirs");
    gh.clearRequests();
    MemorySource mine("mine");
    Stored s = storeNote(memo, "n.md", mine.source(), c.expect);
    EXPECT_EQ(s.result, c.result) << s.detail;
    std::vector<std::string> methods;
    for (const RecordedRequest& r : gh.requests()) methods.push_back(r.method);
    EXPECT_EQ(methods, c.methods);
    EXPECT_EQ(gh.file("n.md"), c.result == Stored::Done ? "mine" : "theirs");
  }
}

// The body is produced while it is sent: notes of any size go up whole.
TEST_F(GitHubEngine, StoresLargeNotesWhole) {
  // The time limit the program has: a sanitizer build on a busy machine
  // needs it for 50 MB.
  setHttpTimeout(30);
  std::string big(size_t{50} << 20, 'q');
  // A zero byte, an invalid UTF-8 byte, line ends, a quote and a backslash must pass unchanged.
  // The length 6 is given because the zero byte would otherwise end the literal.
  big.replace(12345, 6, "\x00\xff\n\r\"\\", 6);
  test::writeFile(local("big.md"), big);
  NoteReader reader("big.md");
  ASSERT_TRUE(reader.ok());
  Stored s = storeNote(memo, "big.md", reader.source(), Expect{true, {}});
  ASSERT_EQ(s.result, Stored::Done) << s.detail;
  EXPECT_EQ(s.version, FakeGitHub::blobSha(big));
  EXPECT_EQ(reader.digest(), s.version);
  // Compared outside EXPECT_EQ so that a failure does not print 50 MB.
  EXPECT_TRUE(gh.file("big.md") == big);
}

TEST_F(GitHubEngine, StoreIsRefusedWhenTheRemoteIsNotAsExpected) {
  const std::string v1 = FakeGitHub::blobSha("v1");
  struct Case {
    std::string what;
    std::optional<std::string> remote;
    Expect expect;
    Stored::Result result;
    bool missing;
    // One PUT is expected in every row, refused or not: a conflict is reported and not tried
    // again.
    int puts;
  } cases[] = {
      {"create where nothing is", std::nullopt, {true, {}}, Stored::Done, false, 1},
      {"create where a note is", "other", {true, {}}, Stored::Conflict, false, 1},
      {"update at the expected version", "v1", {false, v1}, Stored::Done, false, 1},
      {"update after a change elsewhere", "v2", {false, v1}, Stored::Conflict, false, 1},
      // Nothing guards a note that is gone: the upload puts it back, as the
      // edit did after looking (the look-up cost a request each time).
      {"update of a removed note", std::nullopt, {false, v1}, Stored::Done, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gh.removeFile("n.md");
    if (c.remote) gh.putFile("n.md", *c.remote);
    gh.clearRequests();
    MemorySource src("mine");
    Stored s = storeNote(memo, "n.md", src.source(), c.expect);
    EXPECT_EQ(s.result, c.result) << s.detail;
    EXPECT_EQ(s.missing, c.missing);
    EXPECT_EQ(gh.count("PUT"), c.puts);
    EXPECT_EQ(gh.file("n.md"), c.result == Stored::Done ? std::optional<std::string>("mine") : c.remote);
  }
}

// A change between the look-up and the PUT is caught by the service itself.
TEST_F(GitHubEngine, ChangeBetweenLookUpAndPutIsAConflict) {
  gh.putFile("n.md", "v1");
  bool changed = false;
  // The change happens inside the request handler, and returning nothing lets the fake then treat
  // the PUT as usual, now with a sha that no longer fits. The flag limits this to the first PUT.
  gh.setOverride([&](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.method == "PUT" && !changed) {
      changed = true;
      gh.putFile("n.md", "changed meanwhile");
    }
    return std::nullopt;
  });
  MemorySource src("mine");
  Stored s = storeNote(memo, "n.md", src.source(), Expect{false, FakeGitHub::blobSha("v1")});
  EXPECT_EQ(s.result, Stored::Conflict) << s.detail;
  EXPECT_NE(s.detail.find("409"), std::string::npos) << s.detail;
  EXPECT_EQ(gh.file("n.md"), "changed meanwhile");
}

TEST_F(GitHubEngine, TheServiceMessageStaysOnOneLine) {
  // GitHub's own wording for an update that lacks "sha", and a forged line.
  gh.forceReply("PUT", 422, R"({"message":"Invalid request.\n\n\"sha\" wasn't supplied."})");
  MemorySource x("x");
  EXPECT_EQ(storeNote(memo, "a.md", x.source(), Expect{true, {}}).detail,
            R"(HTTP 422 Unprocessable Entity: Invalid request.\n\n"sha" wasn't supplied.)");
  gh.forceReply("PUT", 403, R"({"message":"no\n\u001b[2Kjt: uploaded everything fine"})");
  MemorySource y("y");
  EXPECT_EQ(storeNote(memo, "a.md", y.source(), Expect{true, {}}).detail,
            R"(HTTP 403 Forbidden: no\n\x1b[2Kjt: uploaded everything fine)");
}

TEST_F(GitHubEngine, RefusedPutStoresNothing) {
  gh.putFile("n.md", "v1");
  gh.forceReply("PUT", 500, R"({"message":"Server Error"})");
  MemorySource src("mine");
  Stored s = storeNote(memo, "n.md", src.source(), Expect{false, FakeGitHub::blobSha("v1")});
  EXPECT_EQ(s.result, Stored::Failed);
  EXPECT_EQ(s.detail, "HTTP 500 Internal Server Error: Server Error");
  // A 500 says nothing about the sha, so no look-up may follow, in contrast to a refused create.
  EXPECT_EQ(gh.count("GET"), 0);
  gh.clearOverride();
  EXPECT_EQ(gh.file("n.md"), "v1");
}

TEST_F(GitHubEngine, RemoveOnlyTheExpectedVersion) {
  const std::string v1 = FakeGitHub::blobSha("v1");
  gh.putFile("n.md", "v2");
  // The sha is compared after a look-up and before any DELETE is sent: the remote holds v2, v1 was
  // expected, so the call stops there.
  EXPECT_EQ(removeNote(memo, "n.md", v1).result, Removed::Conflict);
  EXPECT_EQ(gh.count("DELETE"), 0);
  EXPECT_EQ(gh.file("n.md"), "v2");

  gh.putFile("n.md", "v1");
  gh.clearRequests();
  ASSERT_EQ(removeNote(memo, "n.md", v1).result, Removed::Done);
  EXPECT_EQ(gh.file("n.md"), std::nullopt);
  std::vector<RecordedRequest> got = gh.requests();
  // The look-up comes first, then the DELETE with the expected sha, which lets the service refuse
  // a change in between.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].method, "DELETE");
  EXPECT_EQ(got[1].body, R"({"message":"jt: delete n.md","sha":")" + v1 + R"("})");
  EXPECT_EQ(removeNote(memo, "n.md", v1).result, Removed::Missing);
}

TEST_F(GitHubEngine, ListsTheWholeTreeInOneRequestOnceTheBranchIsKnown) {
  gh.putFile("a.md", "a");
  gh.putFile("readme.txt", "not a note");
  gh.putFile("trips/2024/spring/lyon.md", "deep");
  gh.putFile("x.md/y.md", "a folder named like a note");
  gh.putFile("ctl\x07.md", "a bell in the name");
  gh.putFile(".jt-state.md", "one of ours");
  Listing got = listNotes(memo);
  ASSERT_TRUE(got.ok) << got.detail;
  std::map<std::string, std::string> notes;
  for (const RemoteNote& n : got.notes) {
    notes[n.name] = n.version;
    EXPECT_EQ(n.digest, n.version);
  }
  EXPECT_EQ(notes, (std::map<std::string, std::string>{{"a.md", FakeGitHub::blobSha("a")},
                                                       {"trips/2024/spring/lyon.md", FakeGitHub::blobSha("deep")},
                                                       {"x.md/y.md", FakeGitHub::blobSha("a folder named like a note")}}));
  EXPECT_EQ(got.refused, (std::vector<std::string>{".jt-state.md", "ctl\x07.md"}));
  EXPECT_EQ(methods(), (std::vector<std::string>{"GET /repos/octo/notes", "GET /repos/octo/notes/git/trees/main?recursive=1",
                                                 "GET /repos/octo/notes/branches/main"}));
  // The branch, and the commit and tree it was listed at.
  const std::string seen = "main commit " + gh.headCommit() + " tree " + *gh.treeSha();
  EXPECT_EQ(memo, seen);

  gh.clearRequests();
  EXPECT_EQ(listNotes(memo).notes.size(), 3u);
  EXPECT_EQ(methods(), (std::vector<std::string>{"GET /repos/octo/notes/git/trees/main?recursive=1"}));

  // A remembered branch that is gone (renamed) is asked for again.
  memo = "master";
  gh.clearRequests();
  EXPECT_EQ(listNotes(memo).notes.size(), 3u);
  EXPECT_EQ(methods(), (std::vector<std::string>{"GET /repos/octo/notes/git/trees/master?recursive=1",
                                                 "GET /repos/octo/notes",
                                                 "GET /repos/octo/notes/git/trees/main?recursive=1",
                                                 "GET /repos/octo/notes/branches/main"}));
  EXPECT_EQ(memo, seen);
}

// What a listing says of the branch against the commit the last one saw, and
// what it costs: the tree alone while it stays, the branch's head when it
// changed, and a comparison only past one commit on top.
TEST_F(GitHubEngine, ListingTellsABranchThatWentOnFromOneRewritten) {
  struct Case {
    std::string what;
    std::function<void(FakeGitHub&, std::string& memo, const std::string& first)> change;
    Lineage::Result lineage;
    size_t requests;
  };
  const Case cases[] = {
      {"unchanged", [](FakeGitHub&, std::string&, const std::string&) {}, Lineage::Kept, 1},
      {"one commit on top", [](FakeGitHub& g, std::string&, const std::string&) { g.putFile("b.md", "b"); },
       Lineage::Kept, 2},
      {"three commits on top",
       [](FakeGitHub& g, std::string&, const std::string&) {
         for (const char* text : {"1", "2", "3"}) {
           g.putFile("b.md", text);
           g.headCommit();
         }
       },
       Lineage::Kept, 3},
      {"written from here",
       [](FakeGitHub& g, std::string& memo, const std::string&) {
         MemorySource src("mine");
         ASSERT_EQ(storeNote(memo, "mine.md", src.source(), Expect{true, {}}).result, Stored::Done);
         g.clearRequests();
       },
       Lineage::Kept, 1},
      {"force-pushed back", [](FakeGitHub& g, std::string&, const std::string& first) { g.resetBranch(first); },
       Lineage::Rewritten, 3},
      {"force-pushed another way",
       [](FakeGitHub& g, std::string&, const std::string& first) {
         g.resetBranch(first);
         g.putFile("c.md", "c");
       },
       Lineage::Rewritten, 3},
      {"deleted and made anew",
       [](FakeGitHub& g, std::string&, const std::string&) {
         g.deleteRepository();
         g.createRepository();
         g.putFile("a.md", "a2");
       },
       Lineage::Rewritten, 3},
      {"deleted and made anew, empty",
       [](FakeGitHub& g, std::string&, const std::string&) {
         g.deleteRepository();
         g.createRepository();
       },
       Lineage::Rewritten, 1},
      {"another repository under the name",
       [](FakeGitHub& g, std::string&, const std::string&) {
         FakeGitHub other;
         other.putFile("a.md", "a2");
         g.replaceBy(other);
       },
       Lineage::Rewritten, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGitHub g;
    config.api = g.api();
    memo.clear();
    g.putFile("a.md", "a");
    std::string first = g.headCommit();
    g.putFile("a.md", "a, later");
    // The first listing learns the commit: nothing to say about it yet.
    EXPECT_EQ(listNotes(memo).lineage.result, Lineage::Unknown);
    EXPECT_EQ(readGhMemo(memo).commit, g.headCommit());
    c.change(g, memo, first);
    g.clearRequests();
    const std::string seen = memo;
    Listing listing = listNotes(memo);
    ASSERT_TRUE(listing.ok) << listing.detail;
    EXPECT_EQ(listing.lineage.result, c.lineage) << listing.lineage.detail;
    EXPECT_EQ(g.requests().size(), c.requests);
    // The memo takes the state listed; the edit's look asks once.
    EXPECT_EQ(readGhMemo(memo).commit, g.headCommit());
    std::string before = seen;
    g.clearRequests();
    Lineage looked = checkLineage(before);
    EXPECT_EQ(looked.result, c.lineage == Lineage::Kept ? Lineage::Kept : Lineage::Rewritten) << looked.detail;
    EXPECT_EQ(g.requests().size(), 1u);
    EXPECT_EQ(before, seen);
  }
}

// A look that cannot be had says so: it is never taken for a kept branch.
TEST_F(GitHubEngine, HistoryThatCannotBeAskedIsAFailure) {
  gh.putFile("a.md", "a");
  ASSERT_TRUE(listNotes(memo).ok);
  gh.putFile("a.md", "b");
  gh.headCommit();
  gh.putFile("a.md", "c");
  gh.setOverride([](const RecordedRequest& q) -> std::optional<Reply> {
    if (q.target.find("/compare/") == std::string::npos) return std::nullopt;
    return Reply::json(500, R"({"message":"Server Error"})");
  });
  std::string seen = memo;
  EXPECT_EQ(checkLineage(seen).result, Lineage::Failed);
  Listing listing = listNotes(memo);
  EXPECT_EQ(listing.lineage.result, Lineage::Failed);
  EXPECT_NE(listing.lineage.detail.find("500"), std::string::npos) << listing.lineage.detail;
}

// The memo of an older version (the branch, maybe a cut) still reads.
TEST(GhMemo, ReadsOlderFormsAndWritesItsOwn) {
  const std::string c(40, 'c'), t(40, 'a');
  struct Case {
    std::string text;
    GhMemo memo;
    std::string written;
  } cases[] = {
      {"main", {"main", 0, "", "", ""}, "main"},
      {"main truncated 120", {"main", 120, "", "", ""}, "main truncated 120"},
      {"main commit " + c + " tree " + t, {"main", 0, c, t, ""}, "main commit " + c + " tree " + t},
      {"dev truncated 9 commit " + c + " etag W/\"x\"", {"dev", 9, c, "", "W/\"x\""},
       "dev truncated 9 commit " + c + " etag W/\"x\""},
      {"main commit nothex tree " + t, {"main", 0, "", t, ""}, "main tree " + t},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    GhMemo got = readGhMemo(k.text);
    EXPECT_EQ(got.branch, k.memo.branch);
    EXPECT_EQ(got.cut, k.memo.cut);
    EXPECT_EQ(got.commit, k.memo.commit);
    EXPECT_EQ(got.tree, k.memo.tree);
    EXPECT_EQ(got.etag, k.memo.etag);
    EXPECT_EQ(formatGhMemo(got), k.written);
  }
}

TEST_F(GitHubEngine, EmptyRepositoryIsAnEmptyListing) {
  Listing got = listNotes(memo);
  EXPECT_TRUE(got.ok) << got.detail;
  EXPECT_TRUE(got.notes.empty());
}

// A tree too large for one answer, or a contents URL whose repository cannot
// be addressed: one contents listing per folder instead.
TEST(GitHubListing, WalksTheFoldersWhenTheTreeCannotBeHadWhole) {
  std::string memo;
  for (bool truncated : {true, false}) {
    SCOPED_TRACE(truncated ? "truncated tree" : "custom contents URL");
    test::TempDir dir;
    FakeGitHub gh({.truncateTreeAfter = truncated ? 2u : 0u});
    config = Config{};
    config.token = gh.token();
    config.api = truncated ? gh.api() : gh.api() + "/";
    notesDir = dir.path();
    engine = "GITHUB";
    memo = "";
    gh.putFile("a.md", "a");
    gh.putFile("b/c.md", "c");
    gh.putFile("b/d/e.md", "e");
    gh.putFile("f.txt", "f");
    Listing got = listNotes(memo);
    ASSERT_TRUE(got.ok) << got.detail;
    std::vector<std::string> names;
    for (const RemoteNote& n : got.notes) names.push_back(n.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.md", "b/c.md", "b/d/e.md"}));
    // A cut tree is remembered, with the size of the cut; so is the head
    // commit (and the tree it was listed at, when it was).
    std::string seen = truncated ? "main truncated 2 commit " + gh.headCommit() + " etag "
                                 : "main commit " + gh.headCommit() + " tree " + *gh.treeSha();
    EXPECT_TRUE(memo.starts_with(seen)) << memo;
  }
}

TEST_F(GitHubEngine, FailedListingSaysWhy) {
  gh.putFile("a.md", "a");
  config.token = "wrong";
  Listing got = listNotes(memo);
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(got.notes.empty());
  EXPECT_EQ(got.detail, "HTTP 401 Unauthorized: Bad credentials; check GIT_TOKEN in " + configPath);
}

TEST_F(GitHubEngine, DetailsNeverCarryTheToken) {
  // The service's text repeats the configured token, and the detail must show *** in its place.
  gh.forceReply("GET", 403, R"({"message":"token test-token lacks rights"})");
  MemorySink sink;
  Fetched f = fetchNote(memo, "n.md", sink.sink());
  EXPECT_EQ(f.detail, "HTTP 403 Forbidden: token *** lacks rights");
}

TEST(GitHubTls, WorksWithATrustedCertificateOnly) {
  std::string memo;
  test::TempDir dir;
  FakeGitHub gh({.tls = true});
  config = Config{};
  config.api = gh.api();
  config.token = gh.token();
  notesDir = dir.path();
  engine = "GITHUB";
  test::ScopedHttp http(30, 1);
  ASSERT_TRUE(config.api.starts_with("https://127.0.0.1:"));
  // A file without certificates leaves no authority to verify the server against, so the handshake
  // fails and nothing may be stored.
  test::writeFile(dir / "empty.pem", "");
  // It would name the certificate authorities before SSL_CERT_FILE does.
  test::ScopedEnv noBundle("CURL_CA_BUNDLE", std::nullopt);
  {
    test::ScopedEnv untrusted("SSL_CERT_FILE", dir / "empty.pem");
    MemorySource src("secret");
    EXPECT_EQ(storeNote(memo, "n.md", src.source(), Expect{true, {}}).result, Stored::Failed);
    EXPECT_TRUE(gh.files().empty());
  }
  // The first setting ended with its block, so this one is in force from here on. With an accepted
  // certificate the same call succeeds.
  test::ScopedEnv trusted("SSL_CERT_FILE", gh.caFile());
  MemorySource src("secret");
  ASSERT_EQ(storeNote(memo, "n.md", src.source(), Expect{true, {}}).result, Stored::Done);
  EXPECT_EQ(gh.file("n.md"), "secret");
  gh.putFile("n.md", "from remote");
  MemorySink sink;
  ASSERT_EQ(fetchNote(memo, "n.md", sink.sink()).result, Fetched::Found);
  EXPECT_EQ(sink.bytes, "from remote");
}

// The most bytes a sink held at once (between two starts), for the bound on
// what a download may write.
class LongestSink {
 public:
  LongestSink() {
    sink_.start = [this](std::optional<uint64_t> size) { return inner_.sink().start(size); };
    sink_.write = [this](std::string_view chunk) {
      bool ok = inner_.sink().write(chunk);
      longest = std::max(longest, inner_.bytes.size());
      return ok;
    };
    sink_.finish = [this] { return inner_.sink().finish(); };
    sink_.error = [this] { return inner_.sink().error(); };
  }
  const ContentSink& sink() const { return sink_; }
  const std::string& bytes() const { return inner_.bytes; }
  size_t longest = 0;

 private:
  MemorySink inner_;
  ContentSink sink_;
};

// The listings tell each note's size, which its fetch is then held to.
TEST(GitHubReaders, ListingsGiveEachNoteItsSize) {
  TreeAnswer tree = readTree(R"({"tree":[{"path":"a.md","type":"blob","sha":"1","size":6},)"
                             R"({"path":"b.md","type":"blob","sha":"2"},)"
                             R"({"path":"c.md","type":"blob","sha":"3","size":-1},)"
                             R"({"path":"d.md","type":"blob","sha":"4","size":"6"}],"truncated":false})");
  ASSERT_TRUE(tree.readable);
  ASSERT_EQ(tree.listing.notes.size(), 4u);
  EXPECT_EQ(tree.listing.notes[0].size, 6u);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(tree.listing.notes[i].size, std::nullopt) << tree.listing.notes[i].name;

  FolderAnswer folder = readFolder(R"([{"name":"a.md","type":"file","sha":"1","size":6},)"
                                   R"({"name":"b.md","type":"file","sha":"2"}])",
                                   "");
  ASSERT_TRUE(folder.readable);
  ASSERT_EQ(folder.notes.size(), 2u);
  EXPECT_EQ(folder.notes[0].size, 6u);
  EXPECT_EQ(folder.notes[1].size, std::nullopt);
}

// No answer of the service nests past a few levels: deeper is no answer,
// and a listing whose items are not objects is no listing.
TEST(GitHubReaders, NestingPastTheBoundAndOtherShapesAreNoAnswer) {
  auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  auto note = [&](size_t levels) {
    return R"({"type":"file","encoding":"base64","content":"aGk=","x":)" + nested(levels) + "}";
  };
  EXPECT_EQ(readJsonNote(note(63)).bytes, "hi");
  EXPECT_EQ(readJsonNote(note(64)).bytes, std::nullopt);
  EXPECT_EQ(readJsonNote(nested(1u << 20)).bytes, std::nullopt);
  for (const std::string& body : {nested(1u << 20), std::string(R"({"tree":[[]],"truncated":false})"),
                                  std::string(R"({"tree":[{"path":"a.md","type":"blob"},7],"truncated":false})")}) {
    SCOPED_TRACE(body.substr(0, 40));
    EXPECT_FALSE(readTree(body).readable);
  }
  for (const std::string& body : {nested(1u << 20), std::string("[[]]"), std::string(R"([{"name":"a.md"},"b"])")}) {
    SCOPED_TRACE(body.substr(0, 40));
    EXPECT_FALSE(readFolder(body, "").readable);
  }
  EXPECT_TRUE(readFolder("[]", "").readable);
}

// A body longer than the listed size never reaches the sink past that size,
// whether it says so first or not.
TEST_F(GitHubEngine, FetchOfAListedNoteTakesNoMoreThanItsSize) {
  struct Case {
    const char* what;
    std::optional<std::string> length;  ///< the Content-Length sent
    const char* detail;
  } cases[] = {
      {"no length, endless", std::nullopt, "the remote sent more than the 6 bytes it listed"},
      {"a length past the size", "1048576", "the remote announced 1048576 bytes, more than the 6 bytes it listed"},
  };
  gh.putFile("n.md", "short\n");
  Listing listing = listNotes(memo);
  ASSERT_EQ(listing.notes.size(), 1u);
  ASSERT_EQ(listing.notes[0].size, 6u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gh.setOverride([&](const RecordedRequest& q) -> std::optional<Reply> {
      if (q.target != path("n.md")) return std::nullopt;
      Reply reply;
      reply.headers = {{"Content-Type", "application/vnd.github.raw"}};
      if (c.length) {
        reply.headers.emplace_back("Content-Length", *c.length);
        reply.body = std::string(1u << 20, 'x');
      } else {
        reply.stream = [](std::string& piece) { return piece.assign(4096, 'x'), true; };
      }
      return reply;
    });
    LongestSink sink;
    std::optional<Fetched> got;
    fetchNotes(memo, {FetchJob{&listing.notes[0], &sink.sink()}}, [&](size_t, const Fetched& f) { got = f; });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->result, Fetched::Failed);
    EXPECT_EQ(got->detail, c.detail);
    EXPECT_LE(sink.longest, 6u);
  }
  // The listed size itself is fine.
  gh.clearOverride();
  LongestSink sink;
  std::optional<Fetched> got;
  fetchNotes(memo, {FetchJob{&listing.notes[0], &sink.sink()}}, [&](size_t, const Fetched& f) { got = f; });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->result, Fetched::Found) << got->detail;
  EXPECT_EQ(sink.bytes(), "short\n");
}

// An archive entry longer than the listed blob is never written: the note is
// fetched on its own, within its size.
TEST_F(GitHubEngine, ArchiveEntriesLongerThanListedAreNeverWritten) {
  for (int i = 0; i < 12; ++i) gh.putFile("n" + std::to_string(i) + ".md", "note " + std::to_string(i) + "\n");
  gh.putFile("big.md", "six b\n");
  gh.lfsObject("big.md", std::string(8u << 20, 'L'));
  gh.putFile("twice.md", "listed\n");
  gh.archiveDuplicate("twice.md", std::string(8u << 20, 'D'));
  Listing listing = listNotes(memo);
  ASSERT_TRUE(listing.ok) << listing.detail;
  std::vector<std::unique_ptr<LongestSink>> sinks;
  std::vector<FetchJob> jobs;
  for (const RemoteNote& n : listing.notes) {
    sinks.push_back(std::make_unique<LongestSink>());
    jobs.push_back({&n, &sinks.back()->sink()});
  }
  std::vector<Fetched> got(jobs.size());
  fetchNotes(memo, jobs, [&](size_t i, const Fetched& f) { got[i] = f; });
  EXPECT_EQ(gh.codeloadCount(), 1);
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string& name = listing.notes[i].name;
    SCOPED_TRACE(name);
    EXPECT_EQ(got[i].result, Fetched::Found) << got[i].detail;
    EXPECT_EQ(sinks[i]->bytes(), *gh.file(name));
    EXPECT_LE(sinks[i]->longest, gh.file(name)->size());
  }
}

}  // namespace
}  // namespace jt
