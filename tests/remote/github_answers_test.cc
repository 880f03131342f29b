// GitHub's answers as they really come, end to end through the real binary on
// the fake GitHub: links and submodules in the repository, a listed note that
// cannot be fetched, the refusals of the service and its rate limits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_github.h"
#include "support/files.h"
#include "support/note_home.h"
#include "support/temp_dir.h"

namespace jt::test {
namespace github_answers {

std::vector<std::string> sent(const FakeGitHub& gh) {
  std::vector<std::string> out;
  for (const RecordedRequest& q : gh.requests()) out.push_back(q.method + " " + q.target);
  return out;
}

const std::string kSubmoduleCommit = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// A link whose target is another note, one that leads out of the repository
// and a submodule are left as they are, whatever the local side holds.
TEST(GitHubLinks, LinksAndSubmodulesAreNeverNotes) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  gh.putFile("b.md", "target\n");
  gh.putLink("docs/a.md", "../b.md");
  gh.putLink("loose.md", "/etc/motd");
  gh.putSubmodule("vendor.md", kSubmoduleCommit, "https://example.com/vendor.git");
  // A local note under a link's name, written here and never synced.
  writeFile(home.note("docs/a.md"), "written here\n");
  const std::string warnings =
      "jt: warning: skipped the link docs/a.md in the repository: links and submodules are not notes\n"
      "jt: warning: skipped the link loose.md in the repository: links and submodules are not notes\n"
      "jt: warning: skipped the submodule vendor.md in the repository: links and submodules are not notes\n";

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    gh.clearRequests();
    RunResult r = home.run({"-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, warnings);
    EXPECT_EQ(gh.count("PUT"), 0);
    EXPECT_EQ(gh.count("DELETE"), 0);
    // Only b.md comes down; the second sync is the tree alone.
    if (run == 1) {
      EXPECT_EQ(sent(gh), (std::vector<std::string>{"GET /repos/octo/notes/git/trees/main?recursive=1"}));
    }
  }
  EXPECT_EQ(slurp(home.note("b.md")), "target\n");
  EXPECT_EQ(slurp(home.note("docs/a.md")), "written here\n");
  EXPECT_FALSE(pathExists(home.note("loose.md")));
  EXPECT_FALSE(pathExists(home.note("vendor.md")));
  EXPECT_EQ(gh.file("docs/a.md"), "../b.md");

  // Opening one of them refuses at once: no editor, nothing written.
  home.scriptEditor("printf 'typed\\n' >> \"$1\"\n");
  struct Case {
    std::string name;
    std::string line;
  };
  const Case cases[] = {
      {"loose", "jt: loose.md is a link in the repository, not a note; it was not opened, and nothing was written "
                "over it\n"},
      {"vendor", "jt: vendor.md is a submodule in the repository, not a note; it was not opened, and nothing was "
                 "written over it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gh.clearRequests();
    RunResult r = home.run({c.name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(home.editorLog(), "<missing>");
    EXPECT_FALSE(pathExists(home.note(c.name + ".md")));
    EXPECT_EQ(gh.count("PUT"), 0);
  }
  // Nor does a delete remove one, whatever is here under its name.
  writeFile(home.note("loose.md"), "here\n");
  RunResult d = home.run({"-d", "loose"}, "y\n");
  EXPECT_EQ(d.status, 1);
  EXPECT_TRUE(contains(d.err, "a link in the repository")) << d.err;
  EXPECT_EQ(gh.count("DELETE"), 0);
  EXPECT_EQ(slurp(home.note("loose.md")), "here\n");
  EXPECT_EQ(gh.file("loose.md"), "/etc/motd");
}

// Walked folder by folder (a contents URL whose trees cannot be had), the
// listing tells links and submodules apart as well.
TEST(GitHubLinks, TheFolderWalkSkipsThemToo) {
  // A tree cut short: the engine walks the folders.
  FakeGitHub gh({.truncateTreeAfter = 1});
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  gh.putFile("b.md", "target\n");
  gh.putLink("loose.md", "../../outside.md");
  gh.putSubmodule("sub/vendor.md", kSubmoduleCommit, "https://example.com/vendor.git");
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "skipped the link loose.md in the repository")) << r.err;
  EXPECT_TRUE(contains(r.err, "skipped the submodule sub/vendor.md in the repository")) << r.err;
  EXPECT_EQ(slurp(home.note("b.md")), "target\n");
  EXPECT_FALSE(pathExists(home.note("loose.md")));
  EXPECT_FALSE(pathExists(home.note("sub/vendor.md")));
}

// A note the tree listed is there: a 404 when it is fetched is looked at
// again with its folders as path segments, and else is a failure, never a
// note skipped in silence.
TEST(GitHubListedNotes, A404IsLookedAtAgainThenReported) {
  struct Case {
    std::string name;
    std::string refusedPart;  // GET targets holding this answer 404
    int status;
    std::vector<std::string> gets;  // the note's GETs, in order
  };
  const std::string c = "GET /repos/octo/notes/contents/";
  const Case cases[] = {
      {"trips/lyon.md", "%2F", 0, {c + "trips%2Flyon.md", c + "trips/lyon.md"}},
      {"trips/lyon.md", "lyon", 1, {c + "trips%2Flyon.md", c + "trips/lyon.md"}},
      {"lyon.md", "lyon", 1, {c + "lyon.md"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name + " " + k.refusedPart);
    FakeGitHub gh;
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    gh.putFile(k.name, "remote\n");
    std::string part = k.refusedPart;
    gh.setOverride([part](const RecordedRequest& q) -> std::optional<Reply> {
      if (q.method == "GET" && q.target.find("/contents/") != std::string::npos &&
          q.target.find(part) != std::string::npos)
        return Reply::json(404, R"({"message":"Not Found","status":"404"})");
      return std::nullopt;
    });
    RunResult r = home.run({"-s"});
    EXPECT_EQ(r.status, k.status) << r.err;
    std::vector<std::string> gets;
    for (const std::string& q : sent(gh))
      if (q.starts_with(c)) gets.push_back(q);
    EXPECT_EQ(gets, k.gets);
    if (k.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(slurp(home.note(k.name)), "remote\n");
    } else {
      EXPECT_TRUE(r.err.starts_with("jt: could not download " + k.name + " (HTTP 404 Not Found: Not Found")) << r.err;
      EXPECT_TRUE(contains(r.err, "; the repository's tree lists it); it has no local copy yet\n")) << r.err;
      EXPECT_FALSE(pathExists(home.note(k.name)));
    }
  }
}

// Each refusal says what it is and what to do, in GitHub's words and ours.
TEST(GitHubRefusals, EachIsNamedForWhatItIs) {
  struct Case {
    std::string name;
    Refusal why;
    int times;                       // refusals of the PUT
    int status;
    int puts;                        // PUTs sent in all
    std::vector<std::string> parts;  // in stderr, in this order
  };
  const Case cases[] = {
      {"lost race, then stored", Refusal::BranchMoved, 2, 0, 3, {}},
      {"lost race every time", Refusal::BranchMoved, 9, 1, 4,
       {"jt: could not upload a.md (HTTP 409 Conflict: refs/heads/main is at ", " but expected ",
        "); your changes are kept locally"}},
      {"too large", Refusal::TooLarge, 1, 1, 1,
       {"jt: could not upload a.md (HTTP 422 ", "The requested blob is too large",
        "; the note is over GitHub's 100 MB limit for this API); your changes are kept locally"}},
      {"fine-grained token", Refusal::FineGrained, 1, 1, 1,
       {"jt: could not upload a.md (HTTP 403 Forbidden: Resource not accessible by personal access token; the token "
        "needs the permission Contents: read and write on GIT_OWNER/GIT_REPO (octo/notes))"}},
      {"single sign-on", Refusal::Sso, 1, 1, 1,
       {"jt: could not upload a.md (HTTP 403 Forbidden: Resource protected by organization SAML enforcement.",
        "; the organisation's single sign-on must authorise the token first, at "
        "https://github.com/orgs/octo/sso?authorization_request=AZSSOFAKE0123456789)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGitHub gh;
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    gh.putFile("other.md", "other\n");
    writeFile(home.note("a.md"), "mine\n");
    gh.refuseNext(c.times, c.why, "PUT");
    auto start = std::chrono::steady_clock::now();
    RunResult r = home.run({"-s"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(gh.count("PUT"), c.puts);
    EXPECT_FALSE(contains(r.err, "changed meanwhile")) << r.err;
    size_t at = 0;
    for (const std::string& part : c.parts) {
      size_t found = r.err.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << "\nin: " << r.err;
      at = found == std::string::npos ? at : found + part.size();
    }
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(gh.file("a.md"), "mine\n");
      // Waited 200 then 400 ms between the tries.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    } else {
      EXPECT_FALSE(gh.file("a.md"));
      EXPECT_EQ(slurp(home.note("a.md")), "mine\n");
    }
  }
}

// A delete that another write to the branch beat goes through on a later
// try, or names GitHub's refusal; it is never taken for a changed note.
TEST(GitHubRefusals, ADeleteThatLostTheRaceIsTriedAgain) {
  struct Case {
    int races;
    int status;
    int deletes;
  };
  for (const Case& c : {Case{1, 0, 2}, Case{9, 1, 4}}) {
    SCOPED_TRACE(c.races);
    FakeGitHub gh;
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    gh.putFile("ideas.md", "note\n");
    writeFile(home.note("ideas.md"), "note\n");
    gh.refuseNext(c.races, Refusal::BranchMoved, "DELETE");
    RunResult r = home.run({"-d", "ideas"}, "y\n");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(gh.count("DELETE"), c.deletes);
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(gh.file("ideas.md"));
    } else {
      EXPECT_TRUE(contains(r.err, "HTTP 409 Conflict: refs/heads/main is at ")) << r.err;
      EXPECT_EQ(gh.file("ideas.md"), "note\n");
      EXPECT_EQ(slurp(home.note("ideas.md")), "note\n");
    }
  }
}

// A repository that answers 404 is named by its settings, and the token's
// reach is the other thing to check.
TEST(GitHubRefusals, AMissingRepositoryNamesTheSettings) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  gh.refuseNext(5, Refusal::NoRepository);
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "jt: could not list the remote notes (HTTP 404 Not Found: Not Found; check GIT_OWNER and GIT_REPO "
                   "(octo/notes) in " + home.note("jt.conf") +
                   ", and that the token may read private repositories); no local note was changed\n");
}

// GitHub Enterprise Server: the same API below /api/v3.
TEST(GitHubRefusals, EnterpriseServesTheSameApiBelowApiV3) {
  FakeGitHub gh({.enterprise = true});
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  EXPECT_TRUE(gh.api().ends_with("/api/v3/repos/octo/notes/contents")) << gh.api();
  gh.putFile("a.md", "remote\n");
  writeFile(home.note("b.md"), "local\n");
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(home.note("a.md")), "remote\n");
  EXPECT_EQ(gh.file("b.md"), "local\n");
  for (const std::string& q : sent(gh)) EXPECT_TRUE(q.find(" /api/v3/repos/octo/notes") != std::string::npos) << q;
}

// After a rate limit that asks for a long wait, no further write is sent in
// that run (nor in the next one before the time), and one line says when to
// try again; a short wait is waited for.
TEST(GitHubRateLimits, NoFurtherWritesUntilTheTime) {
  struct Case {
    std::string name;
    std::function<void(FakeGitHub&)> arm;
    int status;
    int puts;
    std::string stoppedAt;  // the note the line names; "" when all went up
    std::string says;       // in that line
  };
  const Case cases[] = {
      {"secondary 403 with retry-after",
       [](FakeGitHub& gh) { gh.rateLimitNext(1, RateLimit::Secondary, 403, 60, "PUT"); }, 1, 1, "n0.md",
       "You have exceeded a secondary rate limit."},
      {"secondary 429 without retry-after",
       [](FakeGitHub& gh) { gh.rateLimitNext(1, RateLimit::SecondaryNoWait, 429, 0, "PUT"); }, 1, 1, "n0.md",
       "You have exceeded a secondary rate limit."},
      {"primary 403", [](FakeGitHub& gh) { gh.rateLimitNext(1, RateLimit::Primary, 403, 60, "PUT"); }, 1, 1, "n0.md",
       "API rate limit exceeded"},
      // The listing takes two requests of the three left, the first write the last one.
      {"quota spent by a write", [](FakeGitHub& gh) { gh.spendQuota(3, 60); }, 1, 1, "n1.md",
       "GitHub asks for no further writes until "},
      {"secondary, one second", [](FakeGitHub& gh) { gh.rateLimitNext(1, RateLimit::Secondary, 403, 1, "PUT"); }, 0,
       11, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGitHub gh;
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    for (int i = 0; i < 10; ++i)
      writeFile(home.note("n" + std::to_string(i) + ".md"), "note " + std::to_string(i) + "\n");
    c.arm(gh);
    RunResult r = home.run({"-s"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(gh.count("PUT"), c.puts);
    if (c.stoppedAt.empty()) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(gh.files().size(), 10u);
      continue;
    }
    const std::string line = "jt: stopped uploading at " + c.stoppedAt + " (";
    ASSERT_TRUE(r.err.starts_with(line)) << r.err;
    std::string first = r.err.substr(0, r.err.find('\n') + 1);
    EXPECT_TRUE(contains(first, c.says)) << first;
    EXPECT_TRUE(contains(first, " (local time)")) << first;
    EXPECT_TRUE(first.ends_with("); the notes changed here are kept locally and a later jt -s uploads them\n"))
        << first;
    int held = c.stoppedAt == "n0.md" ? 10 : 9;
    EXPECT_EQ(r.err.substr(first.size()), "jt: " + std::to_string(held) + " notes could not be synced\n");

    // The next run, still before the time, sends no write either (a spent
    // quota refuses the listing too).
    gh.clearRequests();
    r = home.run({"-s"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(gh.count("PUT"), 0);
    EXPECT_TRUE(contains(r.err, c.stoppedAt == "n0.md" ? "GitHub asks for no further writes until "
                                                        : "could not list the remote notes (HTTP 403"))
        << r.err;
    EXPECT_TRUE(contains(r.err, " (local time)")) << r.err;
  }
}

// Writes go one at a time, never in parallel, and a long row of them at
// most one a second after the first few.
TEST(GitHubRateLimits, WritesGoOneAtATimeAndPaced) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  for (int i = 0; i < 12; ++i)
    writeFile(home.note("n" + std::to_string(i / 10) + std::to_string(i % 10) + ".md"), "x\n");
  std::atomic<int> inFlight{0}, most{0};
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> at;
  gh.setOverride([&](const RecordedRequest& q) -> std::optional<Reply> {
    if (q.method != "PUT") return std::nullopt;
    int now = ++inFlight;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    {
      std::lock_guard lock(mutex);
      at.push_back(std::chrono::steady_clock::now());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --inFlight;
    return std::nullopt;
  });
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(gh.files().size(), 12u);
  EXPECT_EQ(most.load(), 1);
  ASSERT_EQ(at.size(), 12u);
  using std::chrono::milliseconds;
  // The first ten follow each other at once, the next ones a second apart.
  for (size_t i = 1; i < 10; ++i) EXPECT_LT(at[i] - at[i - 1], milliseconds(900)) << i;
  for (size_t i : {10, 11}) EXPECT_GE(at[i] - at[i - 1], milliseconds(950)) << i;
}

}  // namespace github_answers
}  // namespace jt::test
