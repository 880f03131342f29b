// The delete and rename commands, end to end through the real binary.

#include <stdlib.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "support/fake_github.h"
#include "support/files.h"
#include "support/note_home.h"
#include "support/webdav_server.h"
#include "support/build_paths.h"

namespace jt::test {
namespace {

class DeleteGitHub : public ::testing::Test {
 protected:
  void SetUp() override { home.useGitHub(gh.api(), gh.token()); }
  // The same note on both sides, as after any sync.
  void makeNote() {
    writeFile(home.note("ideas.md"), "note\n");
    gh.putFile("ideas.md", "note\n");
    gh.clearRequests();
  }
  FakeGitHub gh;
  NoteHome home;
};

TEST_F(DeleteGitHub, OnlyAFirstWordOfYOrYesConfirms) {
  const std::string question = "Delete 'ideas.md'? [y/N] ";
  const char* confirm[] = {"y\n", "Y\n", "  y more words\n", "\ty\r\n", "y", "\xC2\xA0y\xC2\xA0z\n",
                           "yes\n", "YES\n", "Yes please\n"};
  for (const char* answer : confirm) {
    makeNote();
    RunResult r = home.run({"-d", "ideas"}, answer);
    EXPECT_EQ(r.status, 0) << answer;
    EXPECT_EQ(r.out, question + "Deleted.\n") << answer;
    EXPECT_EQ(r.err, "") << answer;
    EXPECT_EQ(slurp(home.note("ideas.md")), "<missing>") << answer;
    EXPECT_EQ(gh.file("ideas.md"), std::nullopt) << answer;
  }
  const char* decline[] = {"ye\n", "yess\n", "n\n", "N\n", "\n", "   \n", "", "yy\n", "y\xE2\x80\x8B\n"};
  for (const char* answer : decline) {
    makeNote();
    RunResult r = home.run({"-d", "ideas.md"}, answer);
    EXPECT_EQ(r.status, 0) << answer;
    EXPECT_EQ(r.out, question) << answer;
    EXPECT_EQ(r.err, "") << answer;
    EXPECT_EQ(slurp(home.note("ideas.md")), "note\n") << answer;
    EXPECT_EQ(gh.file("ideas.md"), "note\n") << answer;
    EXPECT_TRUE(gh.requests().empty()) << answer;
  }
}

// Folders the delete leaves empty go, up to the notes directory; one that
// still holds something stays.
TEST_F(DeleteGitHub, EmptiedFoldersGoWithTheNote) {
  for (const char* name : {"a/b/c.md", "a/d.md"}) {
    writeFile(home.note(name), "note\n");
    gh.putFile(name, "note\n");
  }
  RunResult r = home.run({"-d", "a/b/c"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(pathExists(home.note("a/b")));
  EXPECT_EQ(slurp(home.note("a/d.md")), "note\n");
  r = home.run({"-d", "a/d"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(pathExists(home.note("a")));
  EXPECT_TRUE(pathExists(home.notesDir()));
  EXPECT_TRUE(gh.files().empty());
}

// A delete removes only what this machine has seen: remote text that was
// never synced here stays, and so does the local copy.
TEST_F(DeleteGitHub, RemoteTextNeverSeenHereIsNotDeleted) {
  writeFile(home.note("ideas.md"), "written here\n");
  gh.putFile("ideas.md", "written on another machine\n");
  RunResult r = home.run({"-d", "ideas"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Delete 'ideas.md'? [y/N] ");
  EXPECT_EQ(r.err, "jt: not deleted: the remote copy holds text that was never synced here; open it with jt "
                   "ideas.md first\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "written here\n");
  EXPECT_EQ(gh.file("ideas.md"), "written on another machine\n");
  EXPECT_EQ(gh.count("DELETE"), 0);

  // Synced once, then changed on the other machine: still not deleted.
  home.scriptEditor("exit 0\n");
  gh.putFile("ideas.md", "written here\n");
  ASSERT_EQ(home.run({"ideas"}).status, 0);
  gh.putFile("ideas.md", "changed on another machine\n");
  r = home.run({"-d", "ideas"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "not deleted: ideas.md changed on the remote since it was last synced here")) << r.err;
  EXPECT_EQ(gh.file("ideas.md"), "changed on another machine\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "written here\n");
}

TEST_F(DeleteGitHub, NoLocalCopyIsNotFoundWithoutAsking) {
  gh.putFile("ideas.md", "remote only\n");
  gh.clearRequests();
  RunResult r = home.run({"-d", "ideas"}, "y\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Error: not found\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(gh.requests().empty());
  EXPECT_EQ(gh.file("ideas.md"), "remote only\n");
}

TEST_F(DeleteGitHub, InvalidNameAsksNothing) {
  RunResult r = home.run({"-d", "a..b"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Invalid name\n");
  EXPECT_TRUE(gh.requests().empty());
}

// The answer is read from the shared standard input without taking anything
// past its line: the next reader of the same input gets the rest.
TEST_F(DeleteGitHub, ReadsNoFurtherThanTheAnswerLine) {
  makeNote();
  const std::string h = home.home();
  writeFile(h + "/input", "y extra\nfor the next reader\n");
  // jt and then cat read the same open file, in one shell.
  const std::string command = "(env -i PATH=/usr/bin:/bin HOME='" + h + "' '" + test::kJtBinary + "' -d ideas; cat) < '" +
                              h + "/input' > '" + h + "/out' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(slurp(home.home() + "/out"), "Delete 'ideas.md'? [y/N] Deleted.\nfor the next reader\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "<missing>");
}

// The first-run questions and the delete question share one piped input.
TEST(DeleteFirstRun, QuestionAfterTheSetupDialogueGetsTheNextLine) {
  FakeGitHub gh;
  NoteHome home;
  writeFile(home.note("ideas.md"), "note\n");
  gh.putFile("ideas.md", "note\n");
  // Without a token in jt.conf the dialogue asks for the account first.
  writeFile(home.note("jt.conf"), "GIT_API=" + gh.api() + "\n");
  RunResult r = home.run({"-d", "ideas"}, "1\n" + gh.token() + "\nocto\nnotes\nn\ny\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "[Y/n]: Delete 'ideas.md'? [y/N] Deleted.\n")) << r.out;
  EXPECT_EQ(slurp(home.note("ideas.md")), "<missing>");
  EXPECT_EQ(gh.file("ideas.md"), std::nullopt);
  EXPECT_EQ(slurp(home.note("jt.conf")), "GIT_API=" + gh.api() + "\n");  // "n": not saved
}

// All or nothing: a remote that refuses leaves the local copy too.
TEST_F(DeleteGitHub, FailedRemoteDeleteIsReportedAndNothingIsDeleted) {
  makeNote();
  gh.forceReply("DELETE", 403, R"({"message":"Resource not accessible"})");
  RunResult r = home.run({"-d", "ideas"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Delete 'ideas.md'? [y/N] ");
  EXPECT_EQ(r.err.rfind("jt: not deleted: could not delete ideas.md on the remote (", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "403")) << r.err;
  EXPECT_TRUE(contains(r.err, "); the note is kept on both sides\n")) << r.err;
  EXPECT_EQ(slurp(home.note("ideas.md")), "note\n");
  EXPECT_EQ(gh.file("ideas.md"), "note\n");
  EXPECT_EQ(gh.count("DELETE"), 1);

  // Once the remote takes it, the delete goes through.
  gh.clearOverride();
  r = home.run({"-d", "ideas"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Delete 'ideas.md'? [y/N] Deleted.\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "<missing>");
  EXPECT_EQ(gh.file("ideas.md"), std::nullopt);
}

TEST_F(DeleteGitHub, ALocalCopyThatCannotBeRemovedIsNotCalledDeleted) {
  // A folder where the note's file should be: unlink refuses it.
  std::filesystem::create_directories(home.note("ideas.md/inside"));
  RunResult r = home.run({"-d", "ideas"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Delete 'ideas.md'? [y/N] ");
  EXPECT_EQ(r.err.rfind("jt: could not delete the local copy of ideas.md (", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "); it is still there\n")) << r.err;
  EXPECT_TRUE(std::filesystem::is_directory(home.note("ideas.md")));
}

class RenameGitHub : public DeleteGitHub {};

TEST_F(RenameGitHub, MovesTheNoteLocallyAndRemotely) {
  writeFile(home.note("a.md"), "alpha\n");
  gh.putFile("a.md", "alpha\n");
  RunResult r = home.run({"-r", "a", "b.md", "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Renamed.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(home.note("a.md")), "<missing>");
  EXPECT_EQ(slurp(home.note("b.md")), "alpha\n");
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"b.md", "alpha\n"}}));
}

// A rename never replaces a note: whether the new name exists here or on the
// remote, nothing changes on either side.
TEST_F(RenameGitHub, OntoAnExistingNoteIsRefused) {
  struct Case {
    std::string what;
    bool local, remote;
  } cases[] = {{"both sides", true, true}, {"only here", true, false}, {"only on the remote", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(home.note("a.md"), "alpha\n");
    gh.putFile("a.md", "alpha\n");
    if (c.local) writeFile(home.note("b.md"), "beta\n");
    if (c.remote) gh.putFile("b.md", "beta\n");
    gh.clearRequests();
    RunResult r = home.run({"-r", "a", "b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("jt: not renamed: b.md exists ") + (c.local ? "already" : "on the remote") + "\n");
    EXPECT_EQ(slurp(home.note("a.md")), "alpha\n");
    EXPECT_EQ(slurp(home.note("b.md")), c.local ? "beta\n" : "<missing>");
    EXPECT_EQ(gh.file("a.md"), "alpha\n");
    EXPECT_EQ(gh.file("b.md"), c.remote ? std::optional<std::string>("beta\n") : std::nullopt);
    // A create over the remote note is refused by the service itself (one
    // PUT, no commit); nothing is ever deleted.
    EXPECT_EQ(gh.count("PUT"), c.remote && !c.local ? 1 : 0);
    EXPECT_EQ(gh.count("DELETE"), 0);
    std::remove(home.note("b.md").c_str());
    gh.removeFile("b.md");
  }
}

TEST_F(RenameGitHub, OntoItselfChangesNothing) {
  for (const char* target : {"a.md", "a"}) {
    writeFile(home.note("a.md"), "alpha\n");
    gh.putFile("a.md", "alpha\n");
    RunResult r = home.run({"-r", "a", target});
    EXPECT_EQ(r.out, "Renamed.\n") << target;
    EXPECT_EQ(slurp(home.note("a.md")), "alpha\n") << target;
    EXPECT_EQ(gh.file("a.md"), "alpha\n") << target;
  }
}

TEST_F(RenameGitHub, IntoANewFolderMovesBothSides) {
  writeFile(home.note("a.md"), "alpha\n");
  gh.putFile("a.md", "alpha\n");
  RunResult r = home.run({"-r", "a", "sub/deeper/b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Renamed.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(home.note("sub/deeper/b.md")), "alpha\n");
  EXPECT_EQ(slurp(home.note("a.md")), "<missing>");
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"sub/deeper/b.md", "alpha\n"}}));
}

TEST_F(RenameGitHub, RemoteOnlyNoteIsNotLost) {
  gh.putFile("a.md", "alpha\n");
  RunResult r = home.run({"-r", "a", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Renamed.\n");
  EXPECT_EQ(r.err, "");
  // The content comes from the remote note itself, never an empty note, and
  // the renamed note is here too now.
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"b.md", "alpha\n"}}));
  EXPECT_EQ(slurp(home.note("b.md")), "alpha\n");
}

TEST_F(RenameGitHub, InvalidNamesEndTheRunFirst) {
  writeFile(home.note("a.md"), "alpha\n");
  for (auto args : {std::vector<std::string>{"-r", "a..x", "b"}, {"-r", "a", "b..x"}, {"-r", "jt.conf", "x"},
                    {"-r", "a", "jt.conf"}, {"-r", "./a", "b"}, {"-r", "a", "/b"}, {"-r", "a", "b/"}}) {
    RunResult r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Invalid name\n");
  }
  EXPECT_EQ(slurp(home.note("a.md")), "alpha\n");
  EXPECT_TRUE(gh.requests().empty());
}

// The two sides end with the same name, or neither changes.
TEST_F(RenameGitHub, FailedRemoteRenameChangesNothing) {
  writeFile(home.note("a.md"), "alpha\n");
  gh.putFile("a.md", "alpha\n");
  gh.forceReply("PUT", 403, R"({"message":"Resource not accessible"})");
  RunResult r = home.run({"-r", "a", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("jt: could not rename a.md to b.md on the remote (HTTP 403", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "Resource not accessible); nothing was renamed\n")) << r.err;
  EXPECT_EQ(slurp(home.note("a.md")), "alpha\n");
  EXPECT_EQ(slurp(home.note("b.md")), "<missing>");
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"a.md", "alpha\n"}}));

  // The old remote note changed meanwhile: it stays there, the renamed copy
  // holds what was here, and the user is told.
  gh.clearOverride();
  home.scriptEditor("exit 0\n");
  ASSERT_EQ(home.run({"a"}).status, 0);
  gh.putFile("a.md", "alpha, edited elsewhere\n");
  r = home.run({"-r", "a", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Renamed.\n");
  EXPECT_EQ(r.err, "jt: renamed a.md to b.md, but a.md changed on the remote meanwhile, so it was kept there\n");
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"a.md", "alpha, edited elsewhere\n"}, {"b.md", "alpha\n"}}));
  EXPECT_EQ(slurp(home.note("b.md")), "alpha\n");
}

TEST(DeleteWebdav, AskedOnceThenGoneOnBothSidesOrKept) {
  WebdavServer dav;
  NoteHome home;
  home.useWebdav(dav.url(), dav.user(), dav.pass());
  const std::string remote = dav.root() + "/notes/trips/lyon.md";
  const std::string question = "Delete 'trips/lyon.md'? [y/N] ";
  writeFile(remote, "lyon\n");
  writeFile(home.note("trips/lyon.md"), "lyon\n");

  for (const char* answer : {"n\n", "no\n", ""}) {
    RunResult r = home.run({"-d", "trips/lyon"}, answer);
    EXPECT_EQ(r.status, 0) << answer;
    EXPECT_EQ(r.out, question) << answer;
    EXPECT_EQ(slurp(remote), "lyon\n") << answer;
    EXPECT_EQ(slurp(home.note("trips/lyon.md")), "lyon\n") << answer;
  }
  RunResult r = home.run({"-d", "trips/lyon.md"}, " Y please\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, question + "Deleted.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(remote), "<missing>");
  EXPECT_EQ(slurp(home.note("trips/lyon.md")), "<missing>");
  // The folder it emptied went with it, here as on the server.
  EXPECT_FALSE(pathExists(home.note("trips")));

  // Only on the server: not found locally, nothing asked, nothing sent.
  writeFile(remote, "remote only\n");
  r = home.run({"-d", "trips/lyon"}, "y\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Error: not found\n");
  EXPECT_EQ(slurp(remote), "remote only\n");

  // Synced, then changed on the server (rclone ignores If-Match): kept.
  writeFile(home.note("trips/lyon.md"), "remote only\n");
  home.scriptEditor("exit 0\n");
  ASSERT_EQ(home.run({"trips/lyon"}).status, 0);
  writeFile(remote, "changed on the server\n");
  r = home.run({"-d", "trips/lyon"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "jt: not deleted: trips/lyon.md changed on the remote since it was last synced here"))
      << r.err;
  EXPECT_EQ(slurp(remote), "changed on the server\n");
  writeFile(remote, "remote only\n");
  std::filesystem::remove(home.note(".jt-state"));

  // Different on the two sides and never synced: neither is deleted.
  writeFile(home.note("trips/lyon.md"), "mine\n");
  r = home.run({"-d", "trips/lyon"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "jt: not deleted: the remote copy holds text that was never synced here")) << r.err;
  EXPECT_EQ(slurp(remote), "remote only\n");
  EXPECT_EQ(slurp(home.note("trips/lyon.md")), "mine\n");
}

TEST(RenameWebdav, OntoItselfSendsNothingAndChangesNothing) {
  WebdavServer dav;
  NoteHome home;
  home.useWebdav(dav.url(), dav.user(), dav.pass());
  writeFile(dav.root() + "/notes/a.md", "alpha\n");
  writeFile(home.note("a.md"), "alpha\n");
  for (const char* target : {"a", "a.md"}) {
    RunResult r = home.run({"-r", "a", target});
    EXPECT_EQ(r.status, 0) << target;
    EXPECT_EQ(r.out, "Renamed.\n") << target;
    EXPECT_EQ(r.err, "") << target;
    EXPECT_EQ(slurp(dav.root() + "/notes/a.md"), "alpha\n") << target;
    EXPECT_EQ(slurp(home.note("a.md")), "alpha\n") << target;
  }
}

TEST(RenameWebdav, MovesOnTheServerAndRefusesToOverwrite) {
  WebdavServer dav;
  NoteHome home;
  home.useWebdav(dav.url(), dav.user(), dav.pass());
  writeFile(dav.root() + "/notes/a.md", "alpha\n");
  writeFile(home.note("a.md"), "alpha\n");
  RunResult r = home.run({"-r", "a", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Renamed.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(dav.root() + "/notes/b.md"), "alpha\n");
  EXPECT_EQ(slurp(dav.root() + "/notes/a.md"), "<missing>");
  EXPECT_EQ(slurp(home.note("b.md")), "alpha\n");

  // A note of the new name exists remotely: the server refuses the move and
  // nothing changes on either side.
  writeFile(dav.root() + "/notes/c.md", "gamma\n");
  r = home.run({"-r", "b", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "jt: not renamed: c.md exists on the remote\n");
  EXPECT_EQ(slurp(dav.root() + "/notes/b.md"), "alpha\n");
  EXPECT_EQ(slurp(dav.root() + "/notes/c.md"), "gamma\n");
  EXPECT_EQ(slurp(home.note("b.md")), "alpha\n");
  EXPECT_EQ(slurp(home.note("c.md")), "<missing>");

  // ...and so does a local note of that name.
  writeFile(home.note("d.md"), "delta\n");
  r = home.run({"-r", "b", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "jt: not renamed: d.md exists already\n");
  EXPECT_EQ(slurp(dav.root() + "/notes/b.md"), "alpha\n");
  EXPECT_EQ(slurp(dav.root() + "/notes/d.md"), "<missing>");
  EXPECT_EQ(slurp(home.note("d.md")), "delta\n");
}

}  // namespace
}  // namespace jt::test
