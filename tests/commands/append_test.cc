// jt -a: a line added to a note without an editor, end to end through the
// real binary, against the fake GitHub contents API and a real WebDAV server.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/fake_github.h"
#include "support/note_home.h"
#include "support/webdav_server.h"

namespace jt::test {
namespace {

/// One append: the note before (on the remote, and here when it was synced
/// first), the command line and standard input, and the note after.
struct AppendCase {
  std::string what;
  std::optional<std::string> before;  ///< on the remote and synced here; nullopt: a new note
  std::vector<std::string> args;
  std::string input;
  std::string after;
};

const AppendCase kAppendCases[] = {
    {"words joined by one blank", "a\n", {"-a", "ideas", "buy", "oat", "milk"}, "", "a\nbuy oat milk\n"},
    {"one quoted word keeps its blanks", "a\n", {"-a", "ideas", "two  blanks"}, "", "a\ntwo  blanks\n"},
    {"standard input, whole", "a\n", {"-a", "ideas"}, "first\nsecond", "a\nfirst\nsecond\n"},
    {"standard input that ends its line", "a\n", {"-a", "ideas"}, "done\n", "a\ndone\n"},
    {"words after -- that begin with -", "a\n", {"-a", "ideas", "--", "-x", "--", "-"}, "", "a\n-x -- -\n"},
    {"a name that begins with -", "a\n", {"-a", "--", "-odd", "w"}, "", "a\nw\n"},
    {"a note without a final line end", "a", {"-a", "ideas", "w"}, "", "a\nw\n"},
    {"an empty note", "", {"-a", "ideas", "w"}, "", "w\n"},
    {"a new note", std::nullopt, {"-a", "trips/lyon", "day one"}, "", "day one\n"},
};

/// The note of a case: its second operand, with the suffix.
std::string appendedNote(const AppendCase& c) {
  std::string name = c.args[1] == "--" ? c.args[2] : c.args[1];
  return name + ".md";
}

class AppendGitHub : public ::testing::Test {
 protected:
  void SetUp() override { home.useGitHub(gh.api(), gh.token()); }
  FakeGitHub gh;
  NoteHome home;
};

TEST_F(AppendGitHub, TheLineLandsHereAndOnTheRemote) {
  home.scriptEditor("exit 0\n");
  for (const AppendCase& c : kAppendCases) {
    SCOPED_TRACE(c.what);
    const std::string note = appendedNote(c);
    if (c.before) {
      gh.putFile(note, *c.before);
      ASSERT_TRUE(clean(home.run({"--", note})));
    }
    gh.clearRequests();
    RunResult r = home.run(c.args, c.input);
    EXPECT_TRUE(clean(r)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(home.note(note)), c.after);
    EXPECT_EQ(gh.file(note), c.after);
    // The pull, the upload, and no editor.
    EXPECT_EQ(gh.count("PUT"), 1);
    EXPECT_EQ(home.editorLog(), c.before ? home.note(note) + "\n" : "<missing>");
    // Nothing displaced: the old text is in the new version.
    EXPECT_EQ(trashFiles(home.notesDir()), (std::map<std::string, std::string>{}));
    gh.removeFile(note);
    std::remove(home.note(note).c_str());
    std::remove((home.home() + "/editor.log").c_str());
  }
}

// Nothing to add is an error that sends nothing; a word that looks like an
// option needs "--" first, as everywhere else.
TEST_F(AppendGitHub, NothingToAppendOrAStrayOptionSendsNothing) {
  gh.putFile("ideas.md", "a\n");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
  } cases[] = {
      {{"-a", "ideas"}, "", 1, "jt: nothing to append to ideas.md: give the text after the name, or on standard input\n"},
      {{"-a", "ideas", ""}, "ignored\n", 1,
       "jt: nothing to append to ideas.md: give the text after the name, or on standard input\n"},
      {{"-a", "ideas", "-x"}, "", 2, "jt: unknown option -x; jt -h lists the commands\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = home.run(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(slurp(home.note("ideas.md")), "<missing>");
  }
  EXPECT_TRUE(gh.requests().empty());
}

// jt writes no note through a symbolic link, and a folder where the note
// should be is no note: nothing changes, nothing goes up.
TEST_F(AppendGitHub, ALinkOrAFolderInPlaceOfTheNoteIsLeftAlone) {
  TempDir outside;
  writeFile(outside / "target.md", "outside\n");
  ASSERT_EQ(symlink((outside / "target.md").c_str(), home.note("linked.md").c_str()), 0);
  RunResult r = home.run({"-a", "linked", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "jt: nothing appended: the local path of linked.md is, or goes through, a symbolic link, and jt "
                   "writes no note through one\n");
  EXPECT_EQ(slurp(outside / "target.md"), "outside\n");
  EXPECT_TRUE(gh.requests().empty());

  ASSERT_EQ(mkdir(home.note("folder.md").c_str(), 0700), 0);
  r = home.run({"-a", "folder", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "jt: could not append to folder.md (")) << r.err;
  EXPECT_TRUE(r.err.ends_with("folder.md is not a regular file); nothing was uploaded\n")) << r.err;
  EXPECT_EQ(gh.count("PUT"), 0);
}

TEST_F(AppendGitHub, MoreThanSixteenMegabytesOfInputIsRefused) {
  RunResult r = home.run({"-a", "ideas"}, std::string((16u << 20) + 1, 'x'));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "jt: nothing was appended to ideas.md: standard input holds more than 16 MB\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "<missing>");
  EXPECT_TRUE(gh.requests().empty());
}

// Another machine writes the note between the pull and the upload: the
// guarded upload is refused, and the append is handled as an edit would
// be: both lines at the same place cannot be merged, so both versions are
// kept, on both sides.
TEST_F(AppendGitHub, ARemoteChangedMeanwhileKeepsBoth) {
  home.scriptEditor("exit 0\n");
  gh.putFile("ideas.md", "one\n");
  ASSERT_TRUE(clean(home.run({"ideas"})));
  auto once = std::make_shared<std::atomic<bool>>(false);
  gh.setOverride([this, once](const RecordedRequest& q) -> std::optional<Reply> {
    if (q.method == "PUT" && !once->exchange(true)) gh.putFile("ideas.md", "one\ntheirs\n");
    return std::nullopt;
  });
  RunResult r = home.run({"-a", "ideas", "mine"});
  gh.clearOverride();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("jt: conflict: ideas.md changed both here and on the remote; ideas.md now holds the "
                                "remote version and ideas.conflict-")) << r.err;
  std::map<std::string, std::string> notes = notesIn(home.notesDir());
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes["ideas.md"], "one\ntheirs\n");
  EXPECT_EQ(gh.file("ideas.md"), "one\ntheirs\n");
  const auto& [copy, text] = *notes.begin();
  EXPECT_TRUE(copy.starts_with("ideas.conflict-")) << copy;
  EXPECT_EQ(text, "one\nmine\n");
  EXPECT_EQ(gh.file(copy), "one\nmine\n");
}

// A note deleted on the remote whose local copy held nothing new goes to
// the trash first, as before an edit; the line then starts the note again.
TEST_F(AppendGitHub, ANoteDeletedOnTheRemoteStartsAgainWithTheLine) {
  home.scriptEditor("exit 0\n");
  gh.putFile("ideas.md", "old\n");
  ASSERT_TRUE(clean(home.run({"ideas"})));
  gh.removeFile("ideas.md");
  RunResult r = home.run({"-a", "ideas", "new"});
  EXPECT_EQ(r.status, 0);
  const std::string kept = home.note(".jt-trash/" + localDay(0) + "/ideas.md");
  EXPECT_EQ(r.err, "jt: warning: removed the local copy of ideas.md: it was deleted on the remote; its text is kept "
                   "in " + kept + "\n");
  EXPECT_EQ(slurp(kept), "old\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "new\n");
  EXPECT_EQ(gh.file("ideas.md"), "new\n");
}

// A note open in an editor of another run is left alone: its editor would
// save over the line.
TEST_F(AppendGitHub, ANoteOpenInAnEditorIsRefused) {
  gh.putFile("ideas.md", "a\n");
  home.scriptEditor(std::string("\"") + kJtBinary + "\" -a ideas late 2> \"$HOME/append.err\"; "
                    "echo $? > \"$HOME/append.status\"; printf 'typed\\n' >> \"$1\"\n");
  RunResult r = home.run({"ideas"});
  EXPECT_TRUE(clean(r)) << r.err;
  EXPECT_EQ(slurp(home.home() + "/append.status"), "1\n");
  EXPECT_EQ(slurp(home.home() + "/append.err"),
            "jt: ideas.md is open in another jt run; close it there first (nothing was appended)\n");
  EXPECT_EQ(gh.file("ideas.md"), "a\ntyped\n");
}

// On a real server too; and a note changed here since it was synced, and
// on the remote too: the pull keeps both, as before an edit (the note takes
// the remote version, the local one goes beside it), and the line goes to
// the note.
TEST(AppendWebdav, AppendsThroughARealServer) {
  WebdavServer dav;
  NoteHome home;
  home.useWebdav(dav.url(), dav.user(), dav.pass());
  home.scriptEditor("exit 0\n");
  for (const AppendCase& c : kAppendCases) {
    SCOPED_TRACE(c.what);
    const std::string note = appendedNote(c);
    const std::string remote = dav.root() + "/notes/" + note;
    if (c.before) {
      writeFile(remote, *c.before);
      ASSERT_TRUE(clean(home.run({"--", note})));
    }
    RunResult r = home.run(c.args, c.input);
    EXPECT_TRUE(clean(r)) << r.err;
    EXPECT_EQ(slurp(home.note(note)), c.after);
    EXPECT_EQ(slurp(remote), c.after);
    std::remove(remote.c_str());
    std::remove(home.note(note).c_str());
  }

  writeFile(dav.root() + "/notes/ideas.md", "base\n");
  ASSERT_TRUE(clean(home.run({"ideas"})));
  writeFile(home.note("ideas.md"), "base\nhere\n");
  writeFile(dav.root() + "/notes/ideas.md", "base\nthere\n");
  RunResult r = home.run({"-a", "ideas", "appended"});
  EXPECT_EQ(r.status, 1) << r.err;
  std::map<std::string, std::string> notes = notesIn(home.notesDir());
  ASSERT_EQ(notes.size(), 2u) << r.err;
  EXPECT_TRUE(contains(r.err, "conflict: ideas.md changed both here and on the remote")) << r.err;
  EXPECT_EQ(notes["ideas.md"], "base\nthere\nappended\n");
  EXPECT_EQ(slurp(dav.root() + "/notes/ideas.md"), "base\nthere\nappended\n");
  const auto& [copy, text] = *notes.begin();
  EXPECT_TRUE(copy.starts_with("ideas.conflict-")) << copy;
  EXPECT_EQ(text, "base\nhere\n");
  EXPECT_EQ(slurp(dav.root() + "/notes/" + copy), "base\nhere\n");
}

}  // namespace
}  // namespace jt::test
