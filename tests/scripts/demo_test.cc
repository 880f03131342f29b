// The demo must work unattended from a clone: build, serve WebDAV on
// loopback, run jt with a scripted editor, and leave no server behind. A
// fresh clone without EDITOR must find an editor, clean up after itself, and
// leave a build tree that `cmake --install` can install from.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

namespace jt::test {
namespace {

const std::string kBuildDir = std::filesystem::path(test::kJtBinary).parent_path().string();

class Demo : public ::testing::Test {
 protected:
  /// An editor that runs `body` with the note's path in $1.
  std::string editor(const std::string& name, const std::string& body) {
    std::string path = tools / name;
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  /// Runs scripts/demo.sh with `args`. The run fails the test by timing out
  /// when the script leaves its server running, since the server would
  /// still hold the output pipes open.
  RunResult demo(const std::vector<std::string>& args, const std::string& editorPath) {
    std::vector<std::string> argv = {"bash", std::string(test::kSourceDir) + "/scripts/demo.sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.home = tools.path();  // the caller's HOME; the demo must not use it
    options.env = {{"JT_DEMO_DIR", dir.path()}, {"JT_BUILD_DIR", kBuildDir},
                   {"EDITOR", editorPath}};
    options.timeoutSeconds = 90;
    return runProgram(argv, options);
  }

  TempDir dir;
  TempDir tools;
};

// One test, not several: each run of the script runs the build tool on the
// shared build tree, and two of those must not run at once.
TEST_F(Demo, RunsUnattendedAgainstItsOwnServer) {
  RunResult first =
      demo({"ideas"}, editor("write", "printf 'first line\\n' > \"$1\""));
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(slurp(dir / "server/jt/ideas.md"), "first line\n");
  EXPECT_NE(first.err.find(dir / "server/jt"), std::string::npos) << first.err;

  // A second run on the same demo directory pulls the note back before the
  // editor sees it, then pushes the appended version.
  RunResult second =
      demo({"ideas.md"}, editor("append", "printf 'second line\\n' >> \"$1\""));
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(slurp(dir / "server/jt/ideas.md"), "first line\nsecond line\n");

  // Notes in sub-folders land in sub-folders of the served directory.
  RunResult sub = demo({"trips/lyon"}, editor("write2", "echo lyon > \"$1\""));
  ASSERT_EQ(sub.status, 0) << sub.out << sub.err;
  EXPECT_EQ(slurp(dir / "server/jt/trips/lyon.md"), "lyon\n");

  // Arguments and the exit status pass through.
  RunResult help = demo({"-h"}, "true");
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("Usage: jt [options] [note]\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Engine: KOOFR\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Remote: Koofr: http://127.0.0.1:"), std::string::npos) << help.out;

  RunResult invalid = demo({"../escape"}, "true");
  EXPECT_EQ(invalid.status, 1) << invalid.err;
  EXPECT_NE(invalid.err.find("Invalid name\n"), std::string::npos) << invalid.err;

  // A note changed in the served folder while the editor is open is seen
  // (the server does not answer from a stale listing): both versions stay.
  RunResult conflict = demo(
      {"ideas"}, editor("both", "served=\"$(dirname \"$1\")/../../server/jt/ideas.md\"\n"
                                "printf 'other machine\\n' > \"$served\"\n"
                                "sleep 2\n"
                                "printf 'this machine\\n' > \"$1\""));
  EXPECT_EQ(conflict.status, 1) << conflict.err;
  EXPECT_NE(conflict.err.find("jt: conflict: ideas.md changed both here and on the remote"), std::string::npos)
      << conflict.err;
  EXPECT_EQ(slurp(dir / "server/jt/ideas.md"), "other machine\n");
  bool keptMine = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "server/jt"))
    if (entry.path().filename().string().rfind("ideas.conflict-", 0) == 0)
      keptMine = slurp(entry.path().string()) == "this machine\n";
  EXPECT_TRUE(keptMine) << conflict.err;

  // The caller's own home was never touched.
  EXPECT_FALSE(std::filesystem::exists(tools / "jt"));
}

// From a copy of the source tree as a clone has it, with no build tree, no
// EDITOR and no nano: the demo builds jt, runs the system's `editor`, removes
// its temporary folder, and the build it leaves installs.
TEST(DemoFreshClone, FindsAnEditorCleansUpAndInstalls) {
  TempDir clone, tmp, home, bin, prefix;
  RunOptions copy;
  copy.timeoutSeconds = 60;
  RunResult copied = runProgram(
      {"bash", "-c",
       "set -o pipefail; cd \"$1\" && git ls-files -z --cached --others --exclude-standard | "
       "tar --null -T - -cf - | tar -xf - -C \"$2\"",
       "copy", JT_SOURCE_DIR, clone.path()},
      copy);
  ASSERT_EQ(copied.status, 0) << copied.err;
  ASSERT_FALSE(std::filesystem::exists(clone / "build"));

  // A PATH with every program of the test's PATH except the editors the
  // demo would otherwise pick first; `editor` writes the note.
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dirs.substr(start, end - start), ec)) {
      std::string name = entry.path().filename();
      if (name == "nano" || name == "editor" || name == "vi") continue;
      std::filesystem::create_symlink(entry.path(), bin / name, ec);
    }
    start = end + 1;
  }
  writeFile(bin / "editor", "#!/bin/sh\nprintf 'from editor\\n' > \"$1\"\n");
  chmod((bin / "editor").c_str(), 0755);

  RunOptions options;
  options.home = home.path();
  options.timeoutSeconds = 600;  // a whole build of jt
  options.env = {{"PATH", bin.path()}, {"TMPDIR", tmp.path()}, {"EDITOR", std::nullopt}};
  // The compiler cache, when there is one, is the user's own (the demo runs
  // with another HOME): the second pass of scripts/test.sh then builds this
  // copy from the cache. Paths relative to the copy make the copies alike.
  const char* cache = getenv("CCACHE_DIR");
  const char* realHome = getenv("HOME");
  if (haveProgram("ccache") && (cache || realHome)) {
    options.env.push_back({"CMAKE_CXX_COMPILER_LAUNCHER", "ccache"});
    options.env.push_back({"CCACHE_DIR", cache ? std::string(cache) : std::string(realHome) + "/.cache/ccache"});
    options.env.push_back({"CCACHE_BASEDIR", clone.path()});
    options.env.push_back({"CCACHE_NOHASHDIR", "1"});
  }
  const std::string script = clone / "scripts/demo.sh";

  RunResult first = runProgram({"bash", script, "ideas"}, options);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.err.find("removed the demo's notes"), std::string::npos) << first.err;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the demo left its temporary folder";

  // Nothing left to build: not a word about it.
  RunResult again = runProgram({"bash", script, "-h"}, options);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.err.find("no work to do"), std::string::npos) << again.err;
  EXPECT_NE(again.out.find("Engine: KOOFR\n"), std::string::npos) << again.out;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  RunResult install = runProgram({"cmake", "--install", clone / "build", "--prefix", prefix.path()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  for (const char* file : {"bin/jt", "share/man/man1/jt.1.gz", "share/doc/jt/copyright",
                           "share/bash-completion/completions/jt", "share/zsh/vendor-completions/_jt"})
    EXPECT_TRUE(std::filesystem::exists(prefix / file)) << file;
}

}  // namespace
}  // namespace jt::test
