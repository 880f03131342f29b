// The demo must work unattended from a clone: build, serve WebDAV on
// loopback, run jt with a scripted editor, and leave no server behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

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

  // The caller's own home was never touched.
  EXPECT_FALSE(std::filesystem::exists(tools / "jt"));
}

}  // namespace
}  // namespace jt::test
