// The edit command, end to end through the real binary, against the fake
// GitHub contents API and against a real WebDAV server.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "support/fake_github.h"
#include "support/note_home.h"
#include "support/pty.h"
#include "support/webdav_server.h"

namespace jt::test {
namespace {

class EditGitHub : public ::testing::Test {
 protected:
  void SetUp() override { home.useGitHub(gh.api(), gh.token()); }
  FakeGitHub gh;
  NoteHome home;
};

TEST_F(EditGitHub, EditorOutcomesDecideWhatIsUploaded) {
  struct Case {
    std::string what;
    std::optional<std::string> remote;  // before the run
    std::optional<std::string> local;   // before the run
    std::string editor;                 // shell, note path in "$1"
    std::optional<std::string> after;   // local file and remote note afterwards
    int puts;
  };
  const Case cases[] = {
      {"new note saved", std::nullopt, std::nullopt, "printf 'hello\\n' > \"$1\"\n", "hello\n", 1},
      {"new note saved empty", std::nullopt, std::nullopt, ": > \"$1\"\n", "", 1},
      {"new note left unsaved", std::nullopt, std::nullopt, "exit 0\n", std::nullopt, 0},
      {"unchanged", "keep\n", std::nullopt, "exit 0\n", "keep\n", 0},
      {"unchanged, same bytes here", "keep\n", "keep\n", "exit 0\n", "keep\n", 0},
      {"saved without change", "keep\n", std::nullopt, "c=$(cat \"$1\"); printf '%s\\n' \"$c\" > \"$1\"\n", "keep\n", 0},
      {"changed", "a\n", std::nullopt, "printf 'b\\n' >> \"$1\"\n", "a\nb\n", 1},
      {"unicode and binary bytes", "x", std::nullopt, "printf 'caf\\303\\251 \\001\\377' > \"$1\"\n",
       "caf\xC3\xA9 \x01\xFF", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.remote) gh.putFile("ideas.md", *c.remote);
    if (c.local) writeFile(home.note("ideas.md"), *c.local);
    gh.clearRequests();
    home.scriptEditor(c.editor);

    RunResult r = home.run({"ideas"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(home.note("ideas.md")), c.after.value_or("<missing>"));
    EXPECT_EQ(gh.file("ideas.md"), c.after);
    EXPECT_EQ(gh.count("PUT"), c.puts);

    gh.removeFile("ideas.md");
    std::remove(home.note("ideas.md").c_str());
  }
}

// An editor that fails (vim's :cq) has its file left as it is, not uploaded.
TEST_F(EditGitHub, AFailedEditorUploadsNothing) {
  gh.putFile("ideas.md", "a\n");
  home.scriptEditor("printf 'b\\n' >> \"$1\"; exit 3\n");
  RunResult r = home.run({"ideas"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "jt: " + home.binDir() + "/editor (the editor) exited with status 3, so ideas.md was not uploaded; "
                   "the local file stays as the editor left it\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "a\nb\n");
  EXPECT_EQ(gh.file("ideas.md"), "a\n");
  EXPECT_EQ(gh.count("PUT"), 0);
}

TEST_F(EditGitHub, EditorGetsTheFullPathAndCanDeleteTheNote) {
  gh.putFile("ideas.md", "remote\n");
  home.scriptEditor("rm \"$1\"\n");
  RunResult r = home.run({"ideas"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "jt: warning: ideas.md was removed in the editor; the remote copy was kept (jt -d deletes it there)\n");
  EXPECT_EQ(home.editorLog(), home.note("ideas.md") + "\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "<missing>");
  EXPECT_EQ(gh.file("ideas.md"), "remote\n");  // neither changed nor deleted
  EXPECT_EQ(gh.count("PUT") + gh.count("DELETE"), 0);
}

TEST_F(EditGitHub, NoArgumentEditsNoteAndBothSpellingsAreOneNote) {
  home.scriptEditor("printf 'x\\n' >> \"$1\"\n");
  EXPECT_EQ(home.run({}).status, 0);
  EXPECT_EQ(gh.file("note.md"), "x\n");

  EXPECT_EQ(home.run({"ideas"}).status, 0);
  EXPECT_EQ(home.run({"ideas.md"}).status, 0);
  EXPECT_EQ(slurp(home.note("ideas.md")), "x\nx\n");
  EXPECT_EQ(gh.file("ideas.md"), "x\nx\n");
  EXPECT_EQ(home.editorLog(), home.note("note.md") + "\n" + home.note("ideas.md") + "\n" + home.note("ideas.md") + "\n");
}

TEST_F(EditGitHub, SubDirectoryNoteGetsItsDirectoryBeforeTheEditor) {
  home.scriptEditor("test -d \"$(dirname \"$1\")\" && printf 'plan\\n' > \"$1\"\n");
  RunResult r = home.run({"projects/plan"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(home.note("projects/plan.md")), "plan\n");
  EXPECT_EQ(gh.file("projects/plan.md"), "plan\n");
  struct stat st;
  ASSERT_EQ(stat(home.note("projects").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0700, 0u);
}

TEST_F(EditGitHub, NoteRemovedOnTheRemoteIsRemovedHereFirst) {
  gh.putFile("ideas.md", "synced\n");
  home.scriptEditor("exit 0\n");
  ASSERT_EQ(home.run({"ideas"}).status, 0);
  gh.removeFile("ideas.md");
  home.scriptEditor("test -e \"$1\" && echo present >> \"$HOME/seen\" || echo absent >> \"$HOME/seen\"\n");
  RunResult r = home.run({"ideas"});
  EXPECT_EQ(r.status, 0);
  const std::string kept = home.note(".jt-trash/" + localDay(0) + "/ideas.md");
  EXPECT_EQ(r.err, "jt: warning: removed the local copy of ideas.md: it was deleted on the remote; its text is kept "
                   "in " + kept + "\n");
  EXPECT_EQ(slurp(kept), "synced\n");
  EXPECT_EQ(slurp(home.home() + "/seen"), "absent\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "<missing>");
  EXPECT_EQ(gh.count("PUT"), 0);
}

// A note written by hand in the notes directory (or kept from another
// remote) was never synced: the remote's "not found" must not remove it.
TEST_F(EditGitHub, HandWrittenNoteIsKeptAndUploaded) {
  writeFile(home.note("ideas.md"), "written by hand\n");
  home.scriptEditor("exit 0\n");
  RunResult r = home.run({"ideas"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(home.note("ideas.md")), "written by hand\n");
  EXPECT_EQ(gh.file("ideas.md"), "written by hand\n");

  // Once synced, an unchanged note sends nothing.
  gh.clearRequests();
  r = home.run({"ideas"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(gh.count("PUT"), 0);
}

TEST_F(EditGitHub, UnreachableRemoteKeepsTheLocalEditAndSaysSo) {
  writeFile(home.note("ideas.md"), "local\n");
  gh.stop();
  home.scriptEditor("printf 'more\\n' >> \"$1\"\n");
  RunResult r = home.run({"ideas"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp(home.note("ideas.md")), "local\nmore\n");
  // One line per failed step, the download first.
  std::string download = "jt: could not download ideas.md (";
  std::string upload = "jt: could not upload ideas.md (";
  ASSERT_TRUE(r.err.rfind(download, 0) == 0) << r.err;
  EXPECT_TRUE(contains(r.err, "); the editor opened the local copy as it was\n" + upload)) << r.err;
  EXPECT_TRUE(contains(r.err, "); your changes are kept locally and will be uploaded the next time you open the note\n"))
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
}

TEST_F(EditGitHub, FailedDownloadWarningWaitsForTheEditor) {
  gh.forceReply("GET", 500, R"({"message":"Server Error"})");
  // The editor writes to the same stream: its line must come first.
  home.scriptEditor("echo 'editor ran' >&2\n");
  RunResult r = home.run({"ideas"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("editor ran\njt: could not download ideas.md (", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "500")) << r.err;
  EXPECT_TRUE(contains(r.err, "there was no local copy, so the editor started from an empty note\n")) << r.err;
  EXPECT_EQ(gh.count("PUT"), 0);
}

// A Ctrl-C reaches every process of the terminal's foreground group; one
// meant for the editor must not end jt before the note is uploaded.
TEST_F(EditGitHub, InterruptWhileTheEditorRunsDoesNotLoseTheEdit) {
  home.scriptEditor("printf 'saved\\n' > \"$1\"; kill -INT $PPID; kill -QUIT $PPID; sleep 0.2\n");
  RunResult r = home.run({"ideas"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(gh.file("ideas.md"), "saved\n");
}

TEST_F(EditGitHub, InvalidNamesTouchNothing) {
  home.scriptEditor("printf 'x' > \"$1\"\n");
  // The second row would name one file here and another on the remote
  // (./c.md uploaded, c.md written), or a dot-file no listing returns.
  for (const char* name : {"a..b", "..", "x/../y", "...", "jt.conf", "../escape",  //
                           "./c", "/c", "", "x/", "a//b", "a/./b", ".md"}) {
    RunResult r = home.run({name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_TRUE(r.err.starts_with("Invalid name\njt: ")) << name;
  }
  EXPECT_EQ(home.editorLog(), "<missing>");
  for (const char* file : {"c.md", ".md", "x/.md", "a/b.md", "b.md"}) EXPECT_EQ(slurp(home.note(file)), "<missing>") << file;
  EXPECT_TRUE(gh.requests().empty());
}

TEST_F(EditGitHub, EditorValueIsFoundInPathOrSplitIntoWords) {
  // A program whose name holds a blank wins over splitting the value.
  std::string log = home.home() + "/args";
  std::string body = "echo \"$0\" > '" + log + "'; for a in \"$@\"; do echo \"[$a]\"; done >> '" + log +
                     "'\nfor last; do :; done; printf 'x' >> \"$last\"\n";
  home.script("ed", body);
  home.script("ed -q", body);
  home.script("my editor", body);
  const std::string bin = home.binDir();
  const std::string note = home.note("ideas.md");
  const std::string path = bin + ":/usr/bin:/bin";
  struct Case {
    std::string editor;
    std::string args;  // what the program saw: $0, then each argument
  };
  const Case cases[] = {
      {"ed", bin + "/ed\n[" + note + "]\n"},
      {"ed -q", bin + "/ed -q\n[" + note + "]\n"},
      {"ed -w 'two words'", bin + "/ed\n[-w]\n[two words]\n[" + note + "]\n"},
      {"\"my editor\" --wait", bin + "/my editor\n[--wait]\n[" + note + "]\n"},
      {bin + "/ed --x=$HOME", bin + "/ed\n[--x=$HOME]\n[" + note + "]\n"},
  };
  for (const Case& c : cases) {
    std::remove(log.c_str());
    RunResult r = home.run({"ideas"}, "", {.env = {{"EDITOR", c.editor}, {"PATH", path}}});
    EXPECT_EQ(r.err, "") << c.editor;
    EXPECT_EQ(r.status, 0) << c.editor;
    EXPECT_EQ(slurp(log), c.args) << c.editor;
  }
  EXPECT_EQ(gh.file("ideas.md"), std::string(std::size(cases), 'x'));
}

TEST_F(EditGitHub, DefaultEditorIsNanoFromPath) {
  home.script("nano", "printf 'by nano\\n' > \"$1\"\n");
  RunResult r = home.run({"ideas"}, "", {.env = {{"EDITOR", ""}, {"PATH", home.binDir() + ":/usr/bin:/bin"}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(gh.file("ideas.md"), "by nano\n");
}

// Tab completion from another folder gives the note's path: it is the note.
TEST_F(EditGitHub, APathInsideTheNotesFolderEditsThatNote) {
  home.scriptEditor("printf 'x\\n' >> \"$1\"\n");
  for (const std::string& arg : {home.note("ideas.md"), home.note("trips/lyon")}) {
    RunResult r = home.run({arg});
    EXPECT_TRUE(test::clean(r)) << arg << r.err;
  }
  EXPECT_EQ(gh.file("ideas.md"), "x\n");
  EXPECT_EQ(gh.file("trips/lyon.md"), "x\n");
  EXPECT_EQ(home.editorLog(), home.note("ideas.md") + "\n" + home.note("trips/lyon.md") + "\n");
}

// VISUAL comes before EDITOR, as in git; a value of blanks only is no
// choice, and the next one is used.
TEST_F(EditGitHub, VisualBeforeEditorAndBlankValuesFallBack) {
  for (const char* name : {"vis", "ed", "nano"}) home.script(name, std::string("printf '") + name + "\\n' >> \"$1\"\n");
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  struct Case { Env env; std::string used; } cases[] = {
      {{{"VISUAL", "vis"}, {"EDITOR", "ed"}}, "vis"},
      {{{"VISUAL", "  "}, {"EDITOR", "ed"}}, "ed"},
      {{{"VISUAL", ""}, {"EDITOR", " \t"}}, "nano"},
      {{{"VISUAL", std::nullopt}, {"EDITOR", "ed"}}, "ed"},
  };
  std::string expected;
  for (Case& c : cases) {
    c.env.push_back({"PATH", home.binDir() + ":/usr/bin:/bin"});
    RunResult r = home.run({"ideas"}, "", {.env = c.env});
    EXPECT_EQ(r.err, "") << c.used;
    EXPECT_EQ(r.status, 0) << c.used;
    expected += c.used + "\n";
    EXPECT_EQ(gh.file("ideas.md"), expected) << c.used;
  }
}

// An editor ended from the keyboard is said in the user's terms.
TEST_F(EditGitHub, AnInterruptedEditorIsSaidAsCtrlC) {
  gh.putFile("ideas.md", "a\n");
  home.scriptEditor("printf 'b\\n' >> \"$1\"; kill -INT $$\n");
  RunResult r = home.run({"ideas"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "jt: " + home.binDir() + "/editor (the editor) was interrupted (Ctrl-C), so ideas.md was not "
                   "uploaded; the local file stays as the editor left it\n");
  EXPECT_EQ(gh.file("ideas.md"), "a\n");
}

// At a terminal, an editor that is back at once with nothing changed is
// most likely a window editor without its wait option: say so, once.
TEST_F(EditGitHub, AnEditorBackAtOnceGetsTheWaitHint) {
  gh.putFile("ideas.md", "a\n");
  test::Terminal term({"ideas"}, home.home(), {{"EDITOR", "/bin/true"}});
  int status = term.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term.seen();
  const std::string hint = "jt: warning: /bin/true returned at once and nothing changed; an editor that opens a "
                           "window needs its option to wait until it is closed, as in VISUAL=\"code --wait\"";
  EXPECT_NE(term.seen().find(hint), std::string::npos) << term.seen();
  // Without a terminal (a script), nothing to hint at.
  RunResult r = home.run({"ideas"}, "", {.env = {{"EDITOR", "/bin/true"}}});
  EXPECT_TRUE(test::clean(r)) << r.err;
}

// Without EDITOR, and on a server without nano: Debian's "editor", then vi.
TEST_F(EditGitHub, WithoutEditorTheFallbacksAreTriedInOrder) {
  struct Case { std::vector<std::string> installed; std::string used; } cases[] = {
      {{"nano", "editor", "vi"}, "nano"},
      {{"editor", "vi"}, "editor"},
      {{"vi"}, "vi"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    TempDir bin;
    for (const std::string& name : c.installed) {
      writeFile(bin / name, "#!/bin/sh\nprintf 'by " + name + "\\n' > \"$1\"\n");
      ASSERT_EQ(chmod((bin / name).c_str(), 0755), 0);
    }
    gh.putFile("ideas.md", "remote\n");
    RunResult r = home.run({"ideas"}, "", {.env = {{"EDITOR", std::nullopt}, {"PATH", bin.path()}}});
    if (c.used.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err,
                "jt: cannot start an editor: none of nano, editor or vi is in PATH; set VISUAL or EDITOR to the command that "
                "starts your editor\n");
      EXPECT_EQ(gh.file("ideas.md"), "remote\n");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(gh.file("ideas.md"), "by " + c.used + "\n");
    }
  }
}

TEST_F(EditGitHub, EditorThatCannotStartIsReportedAndNothingIsUploaded) {
  TempDir cwd;
  writeFile(cwd / "myed", "#!/bin/sh\nprintf 'hijacked' > \"$1\"\n");
  chmod((cwd / "myed").c_str(), 0755);
  writeFile(home.binDir() + "/noexec", "#!/bin/sh\n");
  const std::string sys = "/usr/bin:/bin";
  struct Case {
    std::string editor;
    std::string pathVar;
    std::string reason;
  };
  const Case cases[] = {
      {"no-such-editor", sys, "not found in PATH"},
      {"no-such-editor --wait", sys, "not found in PATH"},
      {"myed", ":" + sys, "first in an empty entry (the current directory)"},
      {"myed", sys + ":.", "first in the relative entry \".\""},
      {"myed", sys + "::", "first in an empty entry (the current directory)"},
      {home.binDir() + "/noexec", sys, "Permission denied"},
      {home.binDir() + "/missing", sys, "No such file or directory"},
      {"myed 'unclosed", sys, "unbalanced"},
  };
  writeFile(home.note("ideas.md"), "kept\n");
  gh.putFile("ideas.md", "kept\n");
  for (const Case& c : cases) {
    RunResult r = home.run({"ideas"}, "", {.cwd = cwd.path(), .env = {{"EDITOR", c.editor}, {"PATH", c.pathVar}}});
    EXPECT_EQ(r.status, 1) << c.editor;
    EXPECT_EQ(r.out, "") << c.editor;
    std::string start = "jt: cannot start editor " + c.editor + ": ";
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
    EXPECT_TRUE(r.err.ends_with("; set VISUAL or EDITOR to the command that starts your editor\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(slurp(home.note("ideas.md")), "kept\n");
  EXPECT_EQ(gh.count("PUT"), 0);
}

// A server that is briefly unavailable is asked again; one that stays so
// gets the usual message, with the number of tries.
TEST_F(EditGitHub, UnavailableServerIsAskedAgain) {
  gh.putFile("ideas.md", "remote\n");
  home.scriptEditor("exit 0\n");
  gh.failNext(1, 503, "GET");
  RunResult r = home.run({"ideas"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(home.note("ideas.md")), "remote\n");

  gh.failNext(3, 503, "GET");
  gh.clearRequests();
  r = home.run({"ideas"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("jt: could not download ideas.md (HTTP 503 Service Unavailable", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, ": Service Unavailable, after 3 attempts); the editor opened the local copy as it was\n"))
      << r.err;
  EXPECT_EQ(gh.count("GET"), 3);
}

// Far from the server every request and every new connection is a round
// trip: an edit is the pull and the upload, on one kept-alive connection,
// whether the note is here already or has to come down again.
TEST_F(EditGitHub, AnEditIsOneDownloadAndOneUploadOnOneConnection) {
  gh.putFile("seen.md", "seen\n");
  gh.putFile("new.md", "new\n");
  RunResult sync = home.run({"-s"});
  ASSERT_EQ(sync.status, 0) << sync.err;
  std::remove(home.note("new.md").c_str());
  home.scriptEditor("printf 'one more line\\n' >> \"$1\"\n");
  for (std::string name : {"seen", "new"}) {
    SCOPED_TRACE(name);
    gh.clearRequests();
    const int before = gh.connections();
    RunResult r = home.run({name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(gh.file(name + ".md"), name + "\none more line\n");
    std::vector<RecordedRequest> log = gh.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[1].method, "PUT");
    for (const RecordedRequest& q : log) EXPECT_TRUE(contains(q.target, "/contents/" + name + ".md")) << q.target;
    EXPECT_EQ(log[0].connection, log[1].connection);
    EXPECT_EQ(gh.connections(), before + 1);
  }
}

// Above 1 MB GitHub's JSON form holds no content: the note must still come
// down whole, go up whole after an edit, and move whole in a rename.
TEST_F(EditGitHub, LargeNotesArePulledEditedAndRenamedWhole) {
  for (size_t size : {size_t{1536} << 10, size_t{50} << 20}) {
    SCOPED_TRACE(size);
    std::string content(size, 'L');
    content.replace(size - 10, 4, "tail");
    gh.putFile("big.md", content);
    home.scriptEditor("printf 'end\\n' >> \"$1\"\n");
    RunResult r = home.run({"big"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(slurp(home.note("big.md")) == content + "end\n");
    EXPECT_TRUE(gh.file("big.md") == content + "end\n");

    r = home.run({"-r", "big", "moved/big"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(gh.file("moved/big.md") == content + "end\n");
    EXPECT_EQ(gh.file("big.md"), std::nullopt);

    // With no local copy, the rename carries the remote note's own bytes.
    std::remove(home.note("moved/big.md").c_str());
    r = home.run({"-r", "moved/big", "again"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(gh.file("again.md") == content + "end\n");
    gh.removeFile("again.md");
    std::remove(home.note("again.md").c_str());
  }
}

// Answers that are too large to be a listing or a look-up, or that are not
// what was asked for, are failures with a message; the note stays as it is.
TEST_F(EditGitHub, BrokenAnswersAreFailuresAndTheNoteStays) {
  auto huge = std::make_shared<const std::string>(std::string(size_t{70} << 20, ' ') + "{}");
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::function<std::optional<Reply>(const RecordedRequest&)> hook;
    std::string message;
    std::string localAfter;
  } cases[] = {
      {"a pull answered with JSON that is not",
       {"ideas"},
       [](const RecordedRequest& q) -> std::optional<Reply> {
         if (q.method != "GET" || !q.header("Accept")) return std::nullopt;
         return Reply::json(200, "<html>sign in to the hotel wifi</html>");
       },
       "jt: could not download ideas.md (the answer is neither the note nor readable JSON)", "remote\n"},
      {"an upload answer too large to read",
       {"ideas"},
       [huge](const RecordedRequest& q) -> std::optional<Reply> {
         if (q.method != "PUT") return std::nullopt;
         Reply r = Reply::json(200, "");
         r.sharedBody = huge;
         return r;
       },
       "jt: could not upload ideas.md (the answer is larger than 16 MB", "remote\nmore\n"},
      {"a listing too large to read",
       {"-s"},
       [huge](const RecordedRequest& q) -> std::optional<Reply> {
         if (q.target.find("/git/trees/") == std::string::npos) return std::nullopt;
         Reply r = Reply::json(200, "");
         r.sharedBody = huge;
         return r;
       },
       "jt: could not list the remote notes (the answer is larger than 16 MB", "remote\nmore\n"},
      {"a listing that is not JSON",
       {"-s"},
       [](const RecordedRequest& q) -> std::optional<Reply> {
         if (q.target.find("/git/trees/") == std::string::npos) return std::nullopt;
         return Reply::text(200, "<html>maintenance</html>");
       },
       "jt: could not list the remote notes (the tree listing is not readable JSON)", "remote\nmore\n"},
  };
  gh.putFile("ideas.md", "remote\n");
  home.scriptEditor("exit 0\n");
  ASSERT_EQ(home.run({"ideas"}).status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gh.setOverride(c.hook);
    // Only the look-up case has something to upload.
    home.scriptEditor(c.localAfter.size() > 7 ? "grep -q more \"$1\" || printf 'more\\n' >> \"$1\"\n" : "exit 0\n");
    RunResult r = home.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(slurp(home.note("ideas.md")), c.localAfter);
    EXPECT_EQ(gh.file("ideas.md"), "remote\n");
  }
  gh.clearOverride();
  home.scriptEditor("exit 0\n");
  EXPECT_EQ(home.run({"ideas"}).status, 0);
  EXPECT_EQ(gh.file("ideas.md"), "remote\nmore\n");
}

TEST(EditWebdav, PullsEditsAndPushesThroughARealServer) {
  WebdavServer dav;
  NoteHome home;
  home.useWebdav(dav.url(), dav.user(), dav.pass());
  writeFile(dav.root() + "/notes/trips/lyon.md", "day one\n");
  home.scriptEditor("printf 'day two\\n' >> \"$1\"\n");

  RunResult r = home.run({"trips/lyon"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(home.note("trips/lyon.md")), "day one\nday two\n");
  EXPECT_EQ(slurp(dav.root() + "/notes/trips/lyon.md"), "day one\nday two\n");

  // The remote lost the note meanwhile: the stale local copy goes first.
  std::remove((dav.root() + "/notes/trips/lyon.md").c_str());
  home.scriptEditor("test -e \"$1\" || printf 'fresh\\n' > \"$1\"\n");
  r = home.run({"trips/lyon.md"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "jt: warning: removed the local copy of trips/lyon.md: it was deleted on the remote; its text is "
                   "kept in " + home.note(".jt-trash/" + localDay(0) + "/trips/lyon.md") + "\n");
  EXPECT_EQ(trashFiles(home.notesDir()), (std::map<std::string, std::string>{{localDay(0) + "/trips/lyon.md",
                                                                               "day one\nday two\n"}}));
  EXPECT_EQ(slurp(dav.root() + "/notes/trips/lyon.md"), "fresh\n");
}


TEST(EditWebdav, NewNotesLandInNewFoldersAndUnchangedOnesAreNotSent) {
  WebdavServer dav;
  NoteHome home;
  home.useWebdav(dav.url(), dav.user(), dav.pass());
  home.scriptEditor("printf 'first words\\n' > \"$1\"\n");
  // A new note, at the top and three new folders down.
  for (const char* name : {"ideas", "trips/2025/spring/paris"}) {
    RunResult r = home.run({name});
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(slurp(dav.root() + "/notes/" + name + ".md"), "first words\n") << name;
  }

  // Leaving the editor without a change sends nothing: the server's copy keeps
  // its old modification time.
  const std::string remote = dav.root() + "/notes/ideas.md";
  struct timespec old[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, remote.c_str(), old, 0), 0);
  home.scriptEditor("exit 0\n");
  RunResult r = home.run({"ideas"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(home.note("ideas.md")), "first words\n");
  struct stat st {};
  ASSERT_EQ(stat(remote.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 946684800);
}

}  // namespace
}  // namespace jt::test
