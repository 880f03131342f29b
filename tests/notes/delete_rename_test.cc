// The delete and rename commands, end to end through the real binary.

#include <stdlib.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "support/fake_github.h"
#include "support/note_home.h"
#include "support/webdav_server.h"

namespace jt::test {
namespace {

class DeleteGitHub : public ::testing::Test {
 protected:
  void SetUp() override { home.useGitHub(gh.api(), gh.token()); }
  void makeNote() {
    writeFile(home.note("ideas.md"), "local\n");
    gh.putFile("ideas.md", "remote\n");
    gh.clearRequests();
  }
  FakeGitHub gh;
  NoteHome home;
};

TEST_F(DeleteGitHub, OnlyAFirstWordOfYConfirms) {
  const std::string question = "Delete 'ideas.md'? [y/N] ";
  const char* confirm[] = {"y\n", "Y\n", "  y more words\n", "\ty\r\n", "y", "\xC2\xA0y\xC2\xA0z\n"};
  for (const char* answer : confirm) {
    makeNote();
    RunResult r = home.run({"-d", "ideas"}, answer);
    EXPECT_EQ(r.status, 0) << answer;
    EXPECT_EQ(r.out, question + "Deleted.\n") << answer;
    EXPECT_EQ(r.err, "") << answer;
    EXPECT_EQ(slurp(home.note("ideas.md")), "<missing>") << answer;
    EXPECT_EQ(gh.file("ideas.md"), std::nullopt) << answer;
  }
  const char* decline[] = {"yes\n", "n\n", "N\n", "\n", "   \n", "", "yy\n", "y\xE2\x80\x8B\n"};
  for (const char* answer : decline) {
    makeNote();
    RunResult r = home.run({"-d", "ideas.md"}, answer);
    EXPECT_EQ(r.status, 0) << answer;
    EXPECT_EQ(r.out, question) << answer;
    EXPECT_EQ(r.err, "") << answer;
    EXPECT_EQ(slurp(home.note("ideas.md")), "local\n") << answer;
    EXPECT_EQ(gh.file("ideas.md"), "remote\n") << answer;
    EXPECT_TRUE(gh.requests().empty()) << answer;
  }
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
  const std::string command = "(env -i PATH=/usr/bin:/bin HOME='" + h + "' '" + JT_BINARY + "' -d ideas; cat) < '" +
                              h + "/input' > '" + h + "/out' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(slurp(home.home() + "/out"), "Delete 'ideas.md'? [y/N] Deleted.\nfor the next reader\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "<missing>");
}

// The first-run questions and the delete question share one piped input.
TEST(DeleteFirstRun, QuestionAfterTheSetupDialogueGetsTheNextLine) {
  FakeGitHub gh;
  NoteHome home;
  writeFile(home.note("ideas.md"), "local\n");
  gh.putFile("ideas.md", "remote\n");
  // Without a token in jt.conf the dialogue asks for the account first.
  writeFile(home.note("jt.conf"), "GIT_API=" + gh.api() + "\n");
  RunResult r = home.run({"-d", "ideas"}, "1\n" + gh.token() + "\nocto\nnotes\nn\ny\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "[Y/n]: Delete 'ideas.md'? [y/N] Deleted.\n")) << r.out;
  EXPECT_EQ(slurp(home.note("ideas.md")), "<missing>");
  EXPECT_EQ(gh.file("ideas.md"), std::nullopt);
  EXPECT_EQ(slurp(home.note("jt.conf")), "GIT_API=" + gh.api() + "\n");  // "n": not saved
}

TEST_F(DeleteGitHub, FailedRemoteDeleteIsReportedAndTheLocalCopyGoes) {
  makeNote();
  gh.forceReply("DELETE", 403, R"({"message":"Resource not accessible"})");
  RunResult r = home.run({"-d", "ideas"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Delete 'ideas.md'? [y/N] Deleted.\n");
  EXPECT_EQ(r.err.rfind("jt: could not delete ideas.md on the remote (", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "403")) << r.err;
  EXPECT_TRUE(contains(r.err, "); only the local copy was deleted, the remote copy remains\n")) << r.err;
  EXPECT_EQ(slurp(home.note("ideas.md")), "<missing>");
  EXPECT_EQ(gh.file("ideas.md"), "remote\n");
  EXPECT_EQ(gh.count("DELETE"), 1);

  // A later edit brings it back.
  gh.clearOverride();
  home.scriptEditor("exit 0\n");
  EXPECT_EQ(home.run({"ideas"}).status, 0);
  EXPECT_EQ(slurp(home.note("ideas.md")), "remote\n");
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

TEST_F(RenameGitHub, ReplacesAnExistingLocalNote) {
  writeFile(home.note("a.md"), "alpha\n");
  writeFile(home.note("b.md"), "old beta\n");
  gh.putFile("a.md", "alpha\n");
  gh.putFile("b.md", "old beta\n");
  RunResult r = home.run({"-r", "a", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Renamed.\n");
  EXPECT_EQ(slurp(home.note("a.md")), "<missing>");
  EXPECT_EQ(slurp(home.note("b.md")), "alpha\n");
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"b.md", "alpha\n"}}));
}

TEST_F(RenameGitHub, OntoItselfChangesNothing) {
  for (const char* target : {"a.md", "a", "./a", "/a.md"}) {
    writeFile(home.note("a.md"), "alpha\n");
    gh.putFile("a.md", "alpha\n");
    RunResult r = home.run({"-r", "a", target});
    EXPECT_EQ(r.out, "Renamed.\n") << target;
    EXPECT_EQ(slurp(home.note("a.md")), "alpha\n") << target;
    EXPECT_EQ(gh.file("a.md"), "alpha\n") << target;
  }
}

TEST_F(RenameGitHub, IntoAMissingLocalDirectoryLosesNothing) {
  writeFile(home.note("a.md"), "alpha\n");
  gh.putFile("a.md", "alpha\n");
  RunResult r = home.run({"-r", "a", "sub/b"});
  EXPECT_EQ(r.out, "Renamed.\n");
  EXPECT_EQ(slurp(home.note("sub/b.md")), "<missing>");
  EXPECT_NE(access(home.note("sub").c_str(), F_OK), 0);
  EXPECT_EQ(slurp(home.note("a.md")), "alpha\n");
  // The upload needs no local copy, so the remote note moves; the local copy
  // keeps its old name and the message says so.
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"sub/b.md", "alpha\n"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "jt: could not rename the local file a.md to sub/b.md (No such file or directory); the remote note is "
            "sub/b.md now, the local copy keeps the name a.md\n");
}

TEST_F(RenameGitHub, RemoteOnlyNoteIsNotLost) {
  gh.putFile("a.md", "alpha\n");
  RunResult r = home.run({"-r", "a", "b"});
  EXPECT_EQ(r.out, "Renamed.\n");
  EXPECT_EQ(slurp(home.note("b.md")), "<missing>");
  // The content comes from the remote note itself, never an empty note.
  EXPECT_EQ(gh.files(), (std::map<std::string, std::string>{{"b.md", "alpha\n"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(RenameGitHub, InvalidNamesEndTheRunFirst) {
  writeFile(home.note("a.md"), "alpha\n");
  for (auto args : {std::vector<std::string>{"-r", "a..x", "b"}, {"-r", "a", "b..x"}, {"-r", "jt.conf", "x"},
                    {"-r", "a", "jt.conf"}}) {
    RunResult r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Invalid name\n");
  }
  EXPECT_EQ(slurp(home.note("a.md")), "alpha\n");
  EXPECT_TRUE(gh.requests().empty());
}

TEST_F(RenameGitHub, FailedRemoteRenameKeepsTheContentForUpload) {
  writeFile(home.note("a.md"), "alpha\n");
  gh.putFile("a.md", "alpha\n");
  gh.forceReply("PUT", 403, R"({"message":"Resource not accessible"})");
  RunResult r = home.run({"-r", "a", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Renamed.\n");
  EXPECT_EQ(r.err.rfind("jt: could not rename a.md to b.md on the remote (", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "); renamed locally only; b.md will be uploaded the next time you open it\n")) << r.err;
  EXPECT_EQ(slurp(home.note("b.md")), "alpha\n");
  EXPECT_EQ(gh.file("a.md"), "alpha\n");
  EXPECT_EQ(home.unsent(), "b.md\n");

  // The remote has no b.md yet; the next edit must upload it, not remove it.
  gh.clearOverride();
  home.scriptEditor("exit 0\n");
  r = home.run({"b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(home.note("b.md")), "alpha\n");
  EXPECT_EQ(gh.file("b.md"), "alpha\n");
  EXPECT_EQ(home.unsent(), "<missing>");
}

TEST(DeleteWebdav, AskedOnceThenGoneOnBothSidesOrKept) {
  WebdavServer dav;
  NoteHome home;
  home.useWebdav(dav.url(), dav.user(), dav.pass());
  const std::string remote = dav.root() + "/notes/trips/lyon.md";
  const std::string question = "Delete 'trips/lyon.md'? [y/N] ";
  writeFile(remote, "remote\n");
  writeFile(home.note("trips/lyon.md"), "local\n");

  for (const char* answer : {"n\n", "yes\n", ""}) {
    RunResult r = home.run({"-d", "trips/lyon"}, answer);
    EXPECT_EQ(r.status, 0) << answer;
    EXPECT_EQ(r.out, question) << answer;
    EXPECT_EQ(slurp(remote), "remote\n") << answer;
    EXPECT_EQ(slurp(home.note("trips/lyon.md")), "local\n") << answer;
  }
  RunResult r = home.run({"-d", "trips/lyon.md"}, " Y please\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, question + "Deleted.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(remote), "<missing>");
  EXPECT_EQ(slurp(home.note("trips/lyon.md")), "<missing>");

  // Only on the server: not found locally, nothing asked, nothing sent.
  writeFile(remote, "remote only\n");
  r = home.run({"-d", "trips/lyon"}, "y\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Error: not found\n");
  EXPECT_EQ(slurp(remote), "remote only\n");
}

TEST(RenameWebdav, OntoItselfSendsNothingAndChangesNothing) {
  WebdavServer dav;
  NoteHome home;
  home.useWebdav(dav.url(), dav.user(), dav.pass());
  writeFile(dav.root() + "/notes/a.md", "alpha\n");
  writeFile(home.note("a.md"), "alpha\n");
  for (const char* target : {"a", "a.md", "./a"}) {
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

  // A note of the new name exists remotely: the server refuses the move.
  writeFile(dav.root() + "/notes/c.md", "gamma\n");
  r = home.run({"-r", "b", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Renamed.\n");
  EXPECT_EQ(r.err.rfind("jt: could not rename b.md to c.md on the remote (", 0), 0u) << r.err;
  EXPECT_EQ(slurp(dav.root() + "/notes/b.md"), "alpha\n");
  EXPECT_EQ(slurp(dav.root() + "/notes/c.md"), "gamma\n");
  EXPECT_EQ(slurp(home.note("c.md")), "alpha\n");
  EXPECT_EQ(home.unsent(), "c.md\n");
}

}  // namespace
}  // namespace jt::test
