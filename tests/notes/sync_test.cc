// The sync command, end to end through the real binary.

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fake_github.h"
#include "support/note_home.h"
#include "support/webdav_server.h"

namespace jt::test {
namespace {

const std::string kGitHubLines = "Syncing paths... [GITHUB]\nSync complete.\n";
const std::string kKoofrLines = "Syncing paths... [KOOFR]\nSync complete.\n";

TEST(SyncGitHub, EmptyRepositoryPrintsTheTwoLines) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kGitHubLines);
  EXPECT_EQ(r.err, "");
}

TEST(SyncGitHub, PullsTopLevelNotesOnlyAndLeavesLocalOnesAlone) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  gh.putFile("a.md", "remote a\n");
  gh.putFile("b.md", "remote b\n");
  gh.putFile("readme.txt", "not a note\n");
  gh.putFile("dir/x.md", "below a directory\n");
  gh.putFile("folder.md/y.md", "a directory named like a note\n");
  writeFile(home.note("a.md"), "local a differs\n");
  writeFile(home.note("mine.md"), "local only\n");

  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kGitHubLines);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(home.note("a.md")), "remote a\n");
  EXPECT_EQ(slurp(home.note("b.md")), "remote b\n");
  EXPECT_EQ(slurp(home.note("mine.md")), "local only\n");
  EXPECT_EQ(slurp(home.note("readme.txt")), "<missing>");
  EXPECT_EQ(slurp(home.note("dir/x.md")), "<missing>");
  EXPECT_EQ(slurp(home.note("folder.md")), "<missing>");
  for (const RecordedRequest& q : gh.requests()) EXPECT_EQ(q.method, "GET");
}

TEST(SyncGitHub, FailuresAreReportedAndTheRestIsSynced) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  gh.putFile("a.md", "remote a\n");
  gh.putFile("b.md", "remote b\n");
  writeFile(home.note("a.md"), "local a\n");
  // The listing works; the download of a.md does not.
  gh.setOverride([](const RecordedRequest& q) -> std::optional<Reply> {
    if (q.target.find("/a.md") != std::string::npos) return Reply::json(502, R"({"message":"Bad Gateway"})");
    return std::nullopt;
  });
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kGitHubLines);
  EXPECT_EQ(r.err.rfind("jt: could not download a.md (", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "502")) << r.err;
  EXPECT_TRUE(contains(r.err, "); the local copy is unchanged\n")) << r.err;
  EXPECT_EQ(slurp(home.note("a.md")), "local a\n");
  EXPECT_EQ(slurp(home.note("b.md")), "remote b\n");

  // No listing at all.
  gh.stop();
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kGitHubLines);
  EXPECT_EQ(r.err.rfind("jt: could not list the remote notes (", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "); no local note was changed\n")) << r.err;
  EXPECT_EQ(slurp(home.note("a.md")), "local a\n");
}

TEST(SyncGitHub, ListedNamesArePrintedEscaped) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  // U+202E would show the rest of the line backwards.
  gh.putFile("txt\xe2\x80\xae.md", "remote\n");
  gh.setOverride([](const RecordedRequest& q) -> std::optional<Reply> {
    if (q.method == "GET" && q.target.find(".md") != std::string::npos) return Reply::json(502, "{}");
    return std::nullopt;
  });
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "jt: could not download txt\\u202e.md (HTTP 502 Bad Gateway); it has no local copy yet\n");
}

TEST(SyncGitHub, UpToDateNotesCostNoDownload) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  for (const char* n : {"same.md", "changed.md", "missing.md", "unsent.md"}) gh.putFile(n, std::string("remote ") + n);
  for (const char* n : {"same.md", "changed.md", "unsent.md"}) writeFile(home.note(n), std::string("remote ") + n);

  // Everything is up to date: the listing is the only request.
  writeFile(home.note("missing.md"), "remote missing.md");
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kGitHubLines);
  ASSERT_EQ(gh.requests().size(), 1u);
  EXPECT_EQ(gh.requests()[0].method, "GET");
  EXPECT_EQ(gh.requests()[0].target, "/repos/octo/notes/contents");

  // A changed note and a missing one are downloaded; a note with changes not
  // uploaded yet is neither downloaded nor touched.
  gh.clearRequests();
  unlink(home.note("missing.md").c_str());
  writeFile(home.note("changed.md"), "edited here, uploaded elsewhere\n");
  writeFile(home.note("unsent.md"), "local edit not uploaded\n");
  writeFile(home.notesDir() + "/.jt-unsent", "unsent.md\n");
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kGitHubLines);
  EXPECT_EQ(r.err, "jt: kept local unsent.md: it has changes not uploaded yet\n");
  EXPECT_EQ(slurp(home.note("changed.md")), "remote changed.md");
  EXPECT_EQ(slurp(home.note("missing.md")), "remote missing.md");
  EXPECT_EQ(slurp(home.note("unsent.md")), "local edit not uploaded\n");
  std::vector<std::string> targets;
  for (const RecordedRequest& q : gh.requests()) targets.push_back(q.method + " " + q.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /repos/octo/notes/contents",
                                               "GET /repos/octo/notes/contents/changed.md",
                                               "GET /repos/octo/notes/contents/missing.md"}));
}

TEST(SyncWebdav, PullsNestedNotesIntoTheirDirectories) {
  WebdavServer dav;
  NoteHome home;
  // Written without its leading "/": the program adds it.
  home.useWebdav(dav.url(), dav.user(), dav.pass(), "notes");
  writeFile(dav.root() + "/notes/ideas.md", "remote ideas\n");
  writeFile(dav.root() + "/notes/trips/2024/lyon day.md", "lyon\n");
  writeFile(dav.root() + "/notes/trips/readme.txt", "not a note\n");
  writeFile(dav.root() + "/other/x.md", "outside the folder\n");
  writeFile(home.note("ideas.md"), "local ideas\n");
  writeFile(home.note("mine.md"), "local only\n");

  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kKoofrLines);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(home.note("ideas.md")), "remote ideas\n");
  EXPECT_EQ(slurp(home.note("trips/2024/lyon day.md")), "lyon\n");
  EXPECT_EQ(slurp(home.note("trips/readme.txt")), "<missing>");
  EXPECT_EQ(slurp(home.note("x.md")), "<missing>");
  EXPECT_EQ(slurp(home.note("mine.md")), "local only\n");
}

TEST(SyncWebdav, EmptyFolderPrintsTheTwoLines) {
  WebdavServer dav;
  NoteHome home;
  home.useWebdav(dav.url(), dav.user(), dav.pass());
  writeFile(dav.root() + "/notes/.keep", "");
  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kKoofrLines);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace jt::test
