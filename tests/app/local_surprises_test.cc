// What the notes directory itself may hold, end to end through the real
// binary: links out of ~/jt where notes or jt's own files belong, settings
// and state files that never end, names this file system cannot hold, and
// what the editor (a program of the user's choice) may see of jt.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/escape.h"
#include "support/fake_github.h"
#include "support/note_home.h"
#include "support/run_program.h"

namespace jt::test::local_surprises {
namespace {

/// Requests that change the remote.
size_t writes(const FakeGitHub& gh) {
  size_t n = 0;
  for (const RecordedRequest& q : gh.requests()) n += q.method == "PUT" || q.method == "DELETE";
  return n;
}

bool isLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Editing, deleting or renaming a note whose local path leads out of ~/jt
// through a link is refused before anything happens: no write through the
// link, on either side.
TEST(ThroughALink, EditDeleteAndRenameAreRefused) {
  const std::string refusal = ": the local path of %s is, or goes through, a symbolic link, and jt writes no note "
                              "through one\n";
  auto line = [&](const std::string& what, const std::string& name) {
    std::string text = refusal;
    text.replace(text.find("%s"), 2, name);
    return "jt: " + what + text;
  };
  struct Case { std::vector<std::string> args; std::string input, err; } cases[] = {
      {{"a"}, "", line("not edited", "a.md")},
      {{"sub/new"}, "", line("not edited", "sub/new.md")},
      {{"sub/in"}, "", line("not edited", "sub/in.md")},
      {{"-d", "a"}, "y\n", line("not deleted", "a.md")},
      {{"-d", "sub/in"}, "y\n", line("not deleted", "sub/in.md")},
      {{"-r", "a", "b"}, "", line("not renamed", "a.md")},
      {{"-r", "plain", "sub/moved"}, "", line("not renamed", "sub/moved.md")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    FakeGitHub gh;
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    // a.md leads to a file outside ~/jt, sub/ to a folder outside it; the
    // remote holds other texts of those names, as in a conflict.
    const std::string outside = home.home() + "/outside";
    writeFile(outside + "/a.md", "outside a\n");
    writeFile(outside + "/dir/in.md", "outside in\n");
    ASSERT_EQ(::symlink((outside + "/a.md").c_str(), home.note("a.md").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/dir").c_str(), home.note("sub").c_str()), 0);
    writeFile(home.note("plain.md"), "plain\n");
    gh.putFile("a.md", "remote a\n");
    gh.putFile("sub/in.md", "remote in\n");
    home.scriptEditor("printf 'typed\\n' >> \"$1\"\n");

    RunResult r = home.run(c.args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(contains(r.out + r.err, gh.token()));
    EXPECT_EQ(home.editorLog(), "<missing>");
    EXPECT_EQ(slurp(outside + "/a.md"), "outside a\n");
    EXPECT_EQ(slurp(outside + "/dir/in.md"), "outside in\n");
    std::set<std::string> there;
    for (const auto& e : std::filesystem::recursive_directory_iterator(outside)) there.insert(e.path().string());
    EXPECT_EQ(there, (std::set<std::string>{outside + "/a.md", outside + "/dir", outside + "/dir/in.md"}));
    EXPECT_TRUE(isLink(home.note("a.md")));
    EXPECT_TRUE(isLink(home.note("sub")));
    EXPECT_EQ(slurp(home.note("plain.md")), "plain\n");
    EXPECT_EQ(writes(gh), 0u);
  }
}

// jt's own files are never links: the lock is not created or locked out of
// ~/jt, the trash does not lead notes out of it, the state and the base texts
// are not read or written through one. The command stops at once, and says why.
TEST(OwnFilesAsLinks, EveryCommandThatWritesIsRefused) {
  struct Case { std::string file; std::string target; std::string err; } cases[] = {
      {".jt-lock", "lock", "jt: cannot use the lock file NOTES/.jt-lock (it is a symbolic link); nothing was changed\n"},
      {".jt-trash", "trash/", "jt: NOTES/.jt-trash is a symbolic link, and jt keeps its own files inside NOTES only; "
                              "nothing was changed\n"},
      {".jt-trash/2026-12-15", "day/", "jt: NOTES/.jt-trash/2026-12-15 is a symbolic link, and jt keeps its own "
                                       "files inside NOTES only; nothing was changed\n"},
      {".jt-state", "state", "jt: NOTES/.jt-state is a symbolic link, and jt keeps its own files inside NOTES only; "
                             "nothing was changed\n"},
      {".jt-base", "bases/", "jt: NOTES/.jt-base is a symbolic link, and jt keeps its own files inside NOTES only; "
                             "nothing was changed\n"},
  };
  for (const Case& c : cases) {
    for (std::vector<std::string> args : {std::vector<std::string>{"-s"}, {"gone"}}) {
      SCOPED_TRACE(c.file + " " + args[0]);
      FakeGitHub gh;
      NoteHome home;
      home.useGitHub(gh.api(), gh.token());
      // gone.md was synced and is deleted on the remote since: a sync would
      // move it into the trash.
      gh.putFile("gone.md", "gone\n");
      ASSERT_EQ(home.run({"-s"}).status, 0);
      gh.removeFile("gone.md");
      const std::string outside = home.home() + "/outside/" + c.target;
      const bool folder = c.target.ends_with("/");
      if (folder) {
        ASSERT_TRUE(std::filesystem::create_directories(outside));
      }
      if (c.file.find('/') != std::string::npos) std::filesystem::create_directories(home.note(".jt-trash"));
      std::error_code ec;
      std::filesystem::remove_all(home.note(c.file), ec);
      ASSERT_EQ(::symlink(outside.c_str(), home.note(c.file).c_str()), 0);
      home.scriptEditor("printf 'typed\\n' >> \"$1\"\n");

      RunResult r = home.run(args);
      std::string err = c.err;
      for (size_t at; (at = err.find("NOTES")) != std::string::npos;) err.replace(at, 5, home.notesDir());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, err);
      EXPECT_FALSE(contains(r.out + r.err, gh.token()));
      EXPECT_EQ(slurp(home.note("gone.md")), "gone\n");
      EXPECT_EQ(home.editorLog(), "<missing>");
      if (folder) {
        EXPECT_TRUE(std::filesystem::is_empty(outside));
      } else {
        EXPECT_EQ(slurp(outside), "<missing>");
      }
      EXPECT_EQ(writes(gh), 0u);
    }
  }
}

/// Makes `path` `bytes` long without writing them (a sparse file).
void sparseFile(const std::string& path, off_t bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, bytes), 0);
  ::close(fd);
}

// jt.conf and .jt-state are read only when they are regular files of a
// sensible size: one that never ends neither hangs jt nor fills its memory.
TEST(EndlessFiles, SettingsAndStateThatAreNotFilesAreRefused) {
  enum Kind { Fifo, DevZero, Huge };
  struct Case { std::string file; Kind kind; std::string why; } cases[] = {
      {"jt.conf", Fifo, "it is a named pipe, not a regular file"},
      {"jt.conf", DevZero, "it is a character device, not a regular file"},
      {"jt.conf", Huge, "it is larger than 1 MB"},
      {".jt-state", Fifo, "it is a named pipe, not a regular file"},
      {".jt-state", Huge, "it is larger than 256 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.why);
    FakeGitHub gh;
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    writeFile(home.note("mine.md"), "mine\n");
    const std::string path = home.note(c.file);
    ::unlink(path.c_str());
    switch (c.kind) {
      case Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
      case DevZero: ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); break;
      case Huge: sparseFile(path, off_t{300} << 20); break;
    }

    RunResult r = home.run({"-s"}, "", {.timeoutSeconds = 20});
    EXPECT_EQ(r.status, 1);
    if (c.file == "jt.conf") {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "jt: cannot use " + path + " (" + c.why + "); nothing was changed\n");
    } else {
      EXPECT_EQ(r.err, "jt: cannot read the sync state " + path + " (" + c.why + "); nothing was changed\n");
    }
    EXPECT_FALSE(contains(r.out + r.err, gh.token()));
    EXPECT_EQ(slurp(home.note("mine.md")), "mine\n");
    EXPECT_EQ(writes(gh), 0u);
  }
}

// A remote name that no file here can have is skipped with a warning, once a
// sync, and everything else is synced: the run succeeds.
TEST(LongNames, ANameThisFileSystemCannotHoldIsSkipped) {
  const std::string longFile = std::string(300, 'x') + ".md";
  const std::string longFolder = std::string(256, 'y') + "/in.md";
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  gh.putFile(longFile, "long\n");
  gh.putFile(longFolder, "folder\n");
  gh.putFile("ok.md", "ok\n");
  const std::string warnings = "jt: warning: skipped " + shown(longFile) +
                               ": its name is too long to be stored here\njt: warning: skipped " + shown(longFolder) +
                               ": its name is too long to be stored here\n";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    RunResult r = home.run({"-s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, warnings);
    EXPECT_EQ(r.out, run == 0 ? "Syncing paths... [GITHUB]\nDownloaded 1 note.\nSync complete.\n"
                              : "Syncing paths... [GITHUB]\nSync complete.\n");
    EXPECT_EQ(slurp(home.note("ok.md")), "ok\n");
  }
  EXPECT_EQ(writes(gh), 0u);
}

// The editor gets the terminal and nothing more: not the connection jt keeps
// alive, nor libcurl's socket pair, nor the lock.
TEST(Editor, InheritsNoDescriptorOfJt) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  gh.putFile("n.md", "remote\n");
  const std::string listing = home.home() + "/fds";
  // ls lists its own open folder too: 3, once 0, 1 and 2 are taken.
  home.scriptEditor("ls /proc/self/fd > '" + listing + "'\nprintf 'more\\n' >> \"$1\"\n");
  RunResult r = home.run({"n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(listing), "0\n1\n2\n3\n");
  EXPECT_EQ(gh.file("n.md"), "remote\nmore\n");
}

// jt holds the token from the moment it reads jt.conf: no core dump, and no
// other process of the same user reads its memory or environment.
TEST(Editor, FindsJtNotDumpable) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  const std::string seen = home.home() + "/seen";
  home.scriptEditor("if cat /proc/$PPID/environ > /dev/null 2>&1; then echo readable; else echo hidden; fi > '" +
                    seen + "'\nprintf 'x\\n' >> \"$1\"\n");
  std::vector<std::string> argv{kJtBinary, "n"};
  // Root reads any process: the check runs as another user.
  if (::getuid() == 0) {
    std::filesystem::path h = home.home();
    for (const auto& e : std::filesystem::recursive_directory_iterator(h))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(h.c_str(), 65534, 65534), 0);
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  RunResult r = runProgram(argv, {.home = home.home(), .env = {{"EDITOR", home.binDir() + "/editor"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(seen), "hidden\n");
  EXPECT_EQ(gh.file("n.md"), "x\n");
}

}  // namespace
}  // namespace jt::test::local_surprises
