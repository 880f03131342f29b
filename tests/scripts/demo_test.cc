// The demo must work unattended from a clone: build, serve WebDAV on
// loopback, run jt with a scripted editor, and leave no server behind.
// Without EDITOR or nano it must still find an editor, it must clean up after
// itself, and the build tree it leaves must install.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

namespace jt::test {
namespace {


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

// Each run of the script runs the build tool on the shared build tree, and
// two of those must not run at once: the Demo tests share one lock (see
// tests/CMakeLists.txt), and each runs its cases in order.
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
  // A kept demo keeps its server's address, which the sync state records.
  auto address = [](const std::string& err) {
    size_t at = err.find("WebDAV server http://");
    return at == std::string::npos ? std::string("<none>") : err.substr(at, err.find(' ', at + 14) - at);
  };
  EXPECT_EQ(address(second.err), address(first.err)) << first.err << second.err;
  RunResult synced = demo({"-s"}, "true");
  EXPECT_EQ(synced.status, 0) << synced.err;
  EXPECT_EQ(synced.out, "Syncing paths... [KOOFR]\nSync complete.\n");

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
    if (test::isConflictCopy(entry.path().filename().string(), "ideas"))
      keptMine = slurp(entry.path().string()) == "this machine\n";
  EXPECT_TRUE(keptMine) << conflict.err;

  // The caller's own home was never touched.
  EXPECT_FALSE(std::filesystem::exists(tools / "jt"));
}

/// A directory of links to every program in the test's PATH except the
/// editors jt would pick on its own.
void linkProgramsWithoutEditors(const std::string& into) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dirs.substr(start, end - start), ec)) {
      std::string name = entry.path().filename();
      if (name == "nano" || name == "editor" || name == "vi") continue;
      std::filesystem::create_symlink(entry.path(), std::filesystem::path(into) / name, ec);
    }
    start = end + 1;
  }
}

// Without EDITOR, nano or JT_DEMO_DIR, as on a fresh server. This runs the
// demo on the tests' own build tree rather than on a new clone: the build
// from a fresh clone is what the test run itself is (CI starts from one), and
// a second whole build here would double its time. What the demo adds on top
// is tested: an editor is found, the temporary folder goes, an up-to-date
// build says nothing, and the tree installs right after.
TEST_F(Demo, FindsAnEditorCleansUpAndLeavesAnInstallableBuild) {
  TempDir programs, tmp, prefix;
  linkProgramsWithoutEditors(programs.path());

  // The build tool does talk about the up-to-date tree, so the silence of
  // the demo below is the demo's doing.
  RunResult build = runProgram({"cmake", "--build", kBuildDir, "--target", "jt"});
  ASSERT_EQ(build.status, 0) << build.out << build.err;
  ASSERT_NE(build.out.find("ninja: no work to do."), std::string::npos)
      << "the build tree is not up to date: build it before the tests\n" << build.out;
  std::vector<std::string> noise;
  std::istringstream buildLines(build.out + build.err);
  for (std::string line; std::getline(buildLines, line);)
    if (!line.empty()) noise.push_back(line);

  // jt's fallback after nano: the system's `editor`, else vi. The editors
  // found say who they are and which file they got.
  struct Case {
    std::vector<std::string> installed;
    std::string expected;
  };
  const Case cases[] = {{{"editor", "vi"}, "editor"}, {{"vi"}, "vi"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TempDir editors;
    std::string record = tools / "editor-ran";
    std::filesystem::remove(record);
    for (const std::string& name : c.installed) {
      writeFile(editors / name, "#!/bin/sh\nprintf '%s %s\\n' '" + name + "' \"$1\" >> '" + record +
                                    "'\nprintf 'from " + name + "\\n' > \"$1\"\n");
      chmod((editors / name).c_str(), 0755);
    }
    RunOptions options;
    options.home = tools.path();
    options.timeoutSeconds = 90;
    options.env = {{"PATH", editors.path() + ":" + programs.path()},
                   {"TMPDIR", tmp.path()},
                   {"JT_BUILD_DIR", kBuildDir},
                   {"EDITOR", std::nullopt}};
    RunResult run = runProgram({"bash", std::string(test::kSourceDir) + "/scripts/demo.sh", "ideas"}, options);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string ran = slurp(record);
    EXPECT_TRUE(ran.starts_with(c.expected + " " + tmp.path() + "/jt-demo.") &&
                ran.ends_with("/home/jt/ideas.md\n") && std::count(ran.begin(), ran.end(), '\n') == 1)
        << ran;
    for (const std::string& line : noise)
      EXPECT_EQ((run.out + run.err).find(line), std::string::npos) << line << "\n" << run.err;
    EXPECT_NE(run.err.find("jt demo: removed the demo's notes"), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the demo left its temporary folder";
  }

  // Building jt alone builds every file the install takes from the build
  // tree: the commands that would build jt from nothing write each of them.
  std::string script = slurp(std::filesystem::path(kBuildDir) / "cmake_install.cmake");
  std::vector<std::string> generated;
  const std::string quotedDir = "\"" + std::string(kBuildDir) + "/";
  for (size_t at = script.find(quotedDir); at != std::string::npos; at = script.find(quotedDir, at + 1)) {
    size_t start = at + quotedDir.size();
    std::string name = script.substr(start, script.find('"', start) - start);
    // jt itself, and not the install's own files or those of sub-folders.
    if (name != "jt" && name.find_first_of("/$") == std::string::npos) generated.push_back(name);
  }
  ASSERT_NE(std::find(generated.begin(), generated.end(), "jt.1.gz"), generated.end()) << script;
  RunResult commands = runProgram({"ninja", "-C", kBuildDir, "-t", "commands", "jt"});
  ASSERT_EQ(commands.status, 0) << commands.err;
  for (const std::string& file : generated)
    EXPECT_NE(commands.out.find(std::string(kBuildDir) + "/" + file), std::string::npos) << file;

  RunResult install = runProgram({"cmake", "--install", kBuildDir, "--prefix", prefix.path()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  for (const char* file : {"bin/jt", "share/man/man1/jt.1.gz", "share/doc/jt/copyright",
                           "share/doc/jt/changelog.Debian.gz", "share/bash-completion/completions/jt",
                           "share/zsh/vendor-completions/_jt"})
    EXPECT_TRUE(std::filesystem::exists(prefix / file)) << file;

  // The caller's own home was never touched.
  EXPECT_FALSE(std::filesystem::exists(tools / "jt"));
}

}  // namespace
}  // namespace jt::test
