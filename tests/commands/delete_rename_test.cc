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
#include "support/shared_remote.h"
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
                           "yes\n", "YES\n", "Yes please\n", " Y please\n"};
  for (const char* answer : confirm) {
    makeNote();
    RunResult r = home.run({"-d", "ideas"}, answer);
    EXPECT_EQ(r.status, 0) << answer;
    EXPECT_TRUE(test::saysDeleted(r.out, question, "ideas.md")) << answer;
    EXPECT_EQ(r.err, "") << answer;
    EXPECT_EQ(slurp(home.note("ideas.md")), "<missing>") << answer;
    EXPECT_EQ(gh.file("ideas.md"), std::nullopt) << answer;
  }
  const char* decline[] = {"ye\n", "yess\n", "n\n", "no\n", "N\n", "\n", "   \n", "", "yy\n", "y\xE2\x80\x8B\n"};
  for (const char* answer : decline) {
    makeNote();
    RunResult r = home.run({"-d", "ideas.md"}, answer);
    EXPECT_EQ(r.status, 0) << answer;
    EXPECT_EQ(r.out, question + "\n") << answer;  // the line ends, piped or not
    EXPECT_EQ(r.err, "") << answer;
    EXPECT_EQ(slurp(home.note("ideas.md")), "note\n") << answer;
    EXPECT_EQ(gh.file("ideas.md"), "note\n") << answer;
    EXPECT_TRUE(gh.requests().empty()) << answer;
  }
}

TEST_F(DeleteGitHub, InvalidNameAsksNothing) {
  RunResult r = home.run({"-d", "a..b"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Invalid name\njt: a..b: a name may not hold \"..\"\n");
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
  const std::string out = slurp(home.home() + "/out");
  EXPECT_TRUE(out.ends_with(")\nfor the next reader\n")) << out;
  EXPECT_TRUE(test::saysDeleted(out.substr(0, out.size() - 20), "Delete 'ideas.md'? [y/N] ", "ideas.md"));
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
  EXPECT_TRUE(contains(r.out, "[Y/n]: Delete 'ideas.md'? [y/N] Deleted: ideas.md (its text is kept in ")) << r.out;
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
  EXPECT_TRUE(test::saysDeleted(r.out, "Delete 'ideas.md'? [y/N] ", "ideas.md"));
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
    // One refusal, for the first name that breaks a rule.
    EXPECT_TRUE(r.err.starts_with("Invalid name\njt: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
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

// The same behaviour on either kind of remote.
class DeleteRename : public ::testing::TestWithParam<RemoteKind> {
 protected:
  void SetUp() override {
    remote.connect(home);
    home.scriptEditor("exit 0\n");
  }
  /// The note on both sides, the same bytes, never synced.
  void both(const std::string& name, const std::string& text) {
    writeFile(home.note(name), text);
    remote.put(name, text);
  }
  SharedRemote remote{GetParam()};
  NoteHome home;
};

// Folders the delete leaves empty go, up to the notes directory; one that
// still holds something stays.
TEST_P(DeleteRename, EmptiedFoldersGoWithTheNote) {
  for (const char* name : {"a/b/c.md", "a/d.md"}) both(name, "note\n");
  RunResult r = home.run({"-d", "a/b/c"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(test::saysDeleted(r.out, "Delete 'a/b/c.md'? [y/N] ", "a/b/c.md"));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(pathExists(home.note("a/b")));
  EXPECT_EQ(slurp(home.note("a/d.md")), "note\n");
  r = home.run({"-d", "a/d"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(pathExists(home.note("a")));
  EXPECT_TRUE(pathExists(home.notesDir()));
  EXPECT_TRUE(remote.files().empty());
}

// The local half of a delete goes into the trash, a text changed here since
// the last sync as much as one that was not.
TEST_P(DeleteRename, TheLocalTextGoesIntoTheTrash) {
  both("ideas.md", "synced\n");
  both("trips/lyon.md", "lyon\n");
  ASSERT_EQ(home.run({"-s"}).status, 0);
  writeFile(home.note("ideas.md"), "synced\nchanged here, never uploaded\n");
  for (const char* name : {"ideas", "trips/lyon"}) {
    RunResult r = home.run({"-d", name}, "y\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(test::saysDeleted(r.out, "Delete '" + std::string(name) + ".md'? [y/N] ", std::string(name) + ".md"));
  }
  EXPECT_TRUE(remote.files().empty());
  EXPECT_FALSE(pathExists(home.note("trips")));
  const std::string day = localDay(0);
  EXPECT_EQ(trashFiles(home.notesDir()),
            (std::map<std::string, std::string>{{day + "/ideas.md", "synced\nchanged here, never uploaded\n"},
                                                {day + "/trips/lyon.md", "lyon\n"}}));
}

// A delete removes only what this machine has seen: remote text that was
// never synced here stays, and so does the local copy.
TEST_P(DeleteRename, RemoteTextNeverSeenHereIsNotDeleted) {
  writeFile(home.note("ideas.md"), "written here\n");
  remote.put("ideas.md", "written on another machine\n");
  RunResult r = home.run({"-d", "ideas"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Delete 'ideas.md'? [y/N] ");
  EXPECT_EQ(r.err, "jt: not deleted: the remote copy holds text that was never synced here; open it with jt "
                   "ideas.md first\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "written here\n");
  EXPECT_EQ(remote.file("ideas.md"), "written on another machine\n");
  if (FakeGitHub* gh = remote.github()) {
    EXPECT_EQ(gh->count("DELETE"), 0);
  }

  // Synced once, then changed on the other machine (rclone ignores
  // If-Match): still not deleted.
  remote.put("ideas.md", "written here\n");
  ASSERT_EQ(home.run({"ideas"}).status, 0);
  remote.put("ideas.md", "changed on another machine\n");
  r = home.run({"-d", "ideas"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "jt: not deleted: ideas.md changed on the remote since it was last synced here")) << r.err;
  EXPECT_EQ(remote.file("ideas.md"), "changed on another machine\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "written here\n");
}

// Only on the remote: asked, then deleted there, its text kept here in the
// trash; on neither side: not found, status 1, nothing asked.
TEST_P(DeleteRename, ANoteOnlyOnTheRemoteIsDeletedThereAfterTheQuestion) {
  remote.put("trips/lyon.md", "remote only\n");
  RunResult r = home.run({"-d", "trips/lyon"}, "n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Delete 'trips/lyon.md'? (only on the remote) [y/N] \n");
  EXPECT_EQ(remote.file("trips/lyon.md"), "remote only\n");
  EXPECT_EQ(slurp(home.note("trips/lyon.md")), "<missing>");

  r = home.run({"-d", "trips/lyon"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(test::saysDeleted(r.out, "Delete 'trips/lyon.md'? (only on the remote) [y/N] ", "trips/lyon.md"));
  EXPECT_EQ(remote.file("trips/lyon.md"), std::nullopt);
  EXPECT_EQ(slurp(home.note("trips/lyon.md")), "<missing>");
  EXPECT_EQ(test::trashFiles(home.notesDir())[test::localDay(0) + "/trips/lyon.md"], "remote only\n");

  r = home.run({"-d", "trips/lyon"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: not found: trips/lyon.md is neither here nor on the remote\n");
}

TEST_P(DeleteRename, RenameMovesTheNoteOnBothSides) {
  both("a.md", "alpha\n");
  RunResult r = home.run({"-r", "a", "b.md"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Renamed.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(home.note("a.md")), "<missing>");
  EXPECT_EQ(slurp(home.note("b.md")), "alpha\n");
  EXPECT_EQ(remote.files(), (std::map<std::string, std::string>{{"b.md", "alpha\n"}}));
}

// A rename never replaces a note: whether the new name exists here or on the
// remote, nothing changes on either side.
TEST_P(DeleteRename, RenameOntoAnExistingNoteIsRefused) {
  struct Case {
    std::string what;
    bool local, remote;
  } cases[] = {{"both sides", true, true}, {"only here", true, false}, {"only on the remote", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    both("a.md", "alpha\n");
    if (c.local) writeFile(home.note("b.md"), "beta\n");
    if (c.remote) remote.put("b.md", "beta\n");
    if (remote.github()) remote.github()->clearRequests();
    RunResult r = home.run({"-r", "a", "b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("jt: not renamed: b.md exists ") + (c.local ? "already" : "on the remote") + "\n");
    EXPECT_EQ(slurp(home.note("a.md")), "alpha\n");
    EXPECT_EQ(slurp(home.note("b.md")), c.local ? "beta\n" : "<missing>");
    EXPECT_EQ(remote.file("a.md"), "alpha\n");
    EXPECT_EQ(remote.file("b.md"), c.remote ? std::optional<std::string>("beta\n") : std::nullopt);
    if (FakeGitHub* gh = remote.github()) {
      // A create over the remote note is refused by the service itself (one
      // PUT, no commit); nothing is ever deleted.
      EXPECT_EQ(gh->count("PUT"), c.remote && !c.local ? 1 : 0);
      EXPECT_EQ(gh->count("DELETE"), 0);
    }
    std::remove(home.note("b.md").c_str());
    remote.remove("b.md");
  }
}

TEST_P(DeleteRename, RenameOntoItselfSendsNothingAndChangesNothing) {
  both("a.md", "alpha\n");
  const int before = remote.proxy().connections();
  for (const char* target : {"a.md", "a"}) {
    RunResult r = home.run({"-r", "a", target});
    EXPECT_EQ(r.status, 0) << target;
    EXPECT_EQ(r.out, "a.md has that name already; nothing was renamed\n") << target;
    EXPECT_EQ(r.err, "") << target;
    EXPECT_EQ(slurp(home.note("a.md")), "alpha\n") << target;
    EXPECT_EQ(remote.file("a.md"), "alpha\n") << target;
  }
  EXPECT_EQ(remote.proxy().connections(), before);
}

INSTANTIATE_TEST_SUITE_P(Remotes, DeleteRename, ::testing::Values(RemoteKind::GitHub, RemoteKind::Webdav),
                         [](const auto& info) { return kindName(info.param); });

}  // namespace
}  // namespace jt::test
