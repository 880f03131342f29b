// Builds the Debian package from the finished build tree and looks inside:
// the files a user needs, the licence and the history, a dependency for every
// shared library that the binary loads, and what Debian's own checkers say.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

namespace jt::test {
namespace {


/// Package names from a Depends field, versions and alternatives dropped.
std::vector<std::string> dependencyNames(const std::string& field) {
  std::vector<std::string> names;
  std::regex name(R"((?:^|[,|])\s*([a-z0-9][a-z0-9+.-]*))");
  for (std::sregex_iterator it(field.begin(), field.end(), name), end; it != end; ++it)
    names.push_back((*it)[1]);
  return names;
}

class Package : public ::testing::Test {
 protected:
  /// The package is built once for all the checks: under ctest by a test of
  /// its own (tests/CMakeLists.txt), which names its folder in
  /// JT_TEST_PACKAGE_DIR, since ctest runs each check as a process of its
  /// own; otherwise here, once per run of the suite.
  static void SetUpTestSuite() {
    std::string dir;
    if (const char* built = getenv("JT_TEST_PACKAGE_DIR")) {
      dir = built;
    } else {
      out_ = new TempDir;
      dir = out_->path();
      RunOptions options;
      options.timeoutSeconds = 120;
      RunResult r = runProgram(
          {"cpack", "--config", std::string(kBuildDir) + "/CPackConfig.cmake", "-G", "DEB", "-B", dir}, options);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    std::vector<std::string> debs;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
      if (entry.path().extension() == ".deb") debs.push_back(entry.path().string());
    ASSERT_EQ(debs.size(), 1u) << "one package in " << dir;
    deb_ = debs.front();
  }
  static void TearDownTestSuite() {
    delete out_;
    out_ = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(deb_.empty()) << "no package was built"; }

  static std::string field(const std::string& name) {
    RunResult r = runProgram({"dpkg-deb", "-f", deb_, name});
    EXPECT_EQ(r.status, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  static inline TempDir* out_ = nullptr;
  static inline std::string deb_;
};

TEST_F(Package, HoldsBinaryManualAndCompletions) {
  RunResult r = runProgram({"dpkg-deb", "-c", deb_});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* path : {"./usr/bin/jt", "./usr/share/man/man1/jt.1.gz",
                           "./usr/share/bash-completion/completions/jt",
                           "./usr/share/zsh/vendor-completions/_jt", "./usr/share/doc/jt/copyright",
                           "./usr/share/doc/jt/changelog.Debian.gz"})
    EXPECT_NE(r.out.find(std::string(" ") + path + "\n"), std::string::npos) << path;
  EXPECT_NE(r.out.find("-rwxr-xr-x root/root"), std::string::npos) << r.out;

  // The shipped files are the ones in the source tree.
  TempDir root;
  ASSERT_EQ(runProgram({"dpkg-deb", "-x", deb_, root.path()}).status, 0);
  EXPECT_EQ(slurp(root / "usr/share/bash-completion/completions/jt"),
            slurp(std::string(test::kSourceDir) + "/completion/jt.bash"));
  EXPECT_EQ(slurp(root / "usr/share/zsh/vendor-completions/_jt"),
            slurp(std::string(test::kSourceDir) + "/completion/_jt"));
  RunResult page = runProgram({"gzip", "-dc", root / "usr/share/man/man1/jt.1.gz"});
  EXPECT_EQ(page.out, slurp(std::string(test::kSourceDir) + "/jt.1"));
}

TEST_F(Package, DescribesItself) {
  EXPECT_EQ(field("Package"), "jt");
  EXPECT_EQ(field("Section"), "utils");
  EXPECT_EQ(field("Maintainer").rfind("the jt developers <", 0), 0u) << field("Maintainer");
  EXPECT_NE(field("Description"), "");
}

/// The paragraphs of the MIT licence's text: a paragraph per blank-line
/// separated block, its lines joined with blanks. Debian's copyright file
/// indents the text and marks its empty lines with " .".
std::vector<std::string> paragraphs(const std::string& text) {
  std::vector<std::string> result;
  std::string current;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t start = line.find_first_not_of(' ');
    line = start == std::string::npos ? "" : line.substr(start);
    if (line.empty() || line == ".") {
      if (!current.empty()) result.push_back(current);
      current.clear();
    } else {
      current += (current.empty() ? "" : " ") + line;
    }
  }
  if (!current.empty()) result.push_back(current);
  return result;
}

TEST_F(Package, CarriesTheLicenceAndTheChangelogOfItsVersion) {
  TempDir root;
  ASSERT_EQ(runProgram({"dpkg-deb", "-x", deb_, root.path()}).status, 0);

  // The copyright file is in Debian's machine-readable format and its
  // licence text is the one in LICENSE, word for word.
  std::string copyright = slurp(root / "usr/share/doc/jt/copyright");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
      << copyright;
  EXPECT_NE(copyright.find("\nCopyright: 2026 the jt developers\n"), std::string::npos) << copyright;
  std::vector<std::string> licence = paragraphs(slurp(std::string(test::kSourceDir) + "/LICENSE"));
  ASSERT_EQ(licence.size(), 5u);
  EXPECT_EQ(licence[1], "Copyright (c) 2026 the jt developers");
  std::vector<std::string> shipped = paragraphs(copyright.substr(copyright.rfind("License: Expat\n")));
  ASSERT_EQ(shipped.size(), 3u);
  EXPECT_EQ(shipped[0], "License: Expat " + licence[2]);
  EXPECT_EQ(shipped[1], licence[3]);
  EXPECT_EQ(shipped[2], licence[4]);

  // The changelog's latest entry is this very version.
  RunResult changelog = runProgram({"gzip", "-dc", root / "usr/share/doc/jt/changelog.Debian.gz"});
  ASSERT_EQ(changelog.status, 0) << changelog.err;
  EXPECT_EQ(changelog.out.substr(0, changelog.out.find('\n')),
            "jt (" + field("Version") + ") unstable; urgency=medium");
}

// Lintian's errors and warnings both fail the test; a lintian that cannot
// run fails it too.
TEST_F(Package, PassesLintian) {
  RunOptions options;
  options.timeoutSeconds = 110;
  RunResult r = runProgram({"lintian", "--fail-on", "error,warning", deb_}, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("E: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("W: "), std::string::npos) << r.out;
}

// PIE, stack protector, read-only relocations bound at start-up, and
// fortified libc calls. Control-flow protection is not asked for: Debian 12's
// C start-up files carry no CET marks, so no program linked there has them
// (its own curl included). A sanitizer build stands its own checks in for
// fortification, and is built without it.
TEST_F(Package, BinaryIsHardened) {
  TempDir root;
  ASSERT_EQ(runProgram({"dpkg-deb", "-x", deb_, root.path()}).status, 0);
  std::vector<std::string> argv = {"hardening-check", "--nocfprotection"};
#if !defined(_FORTIFY_SOURCE)
  argv.push_back("--nofortify");
#endif
  argv.push_back(root / "usr/bin/jt");
  RunResult r = runProgram(argv);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* check : {"Position Independent Executable: yes", "Stack protected: yes",
                            "Read-only relocations: yes", "Immediate binding: yes"})
    EXPECT_NE(r.out.find(check), std::string::npos) << check << "\n" << r.out;
#if defined(_FORTIFY_SOURCE)
  EXPECT_NE(r.out.find("Fortify Source functions: yes"), std::string::npos) << r.out;
#endif

  // Stripped of symbols and of the compiler's notes.
  RunResult sections = runProgram({"objdump", "-h", root / "usr/bin/jt"});
  ASSERT_EQ(sections.status, 0) << sections.err;
  for (const char* name : {" .symtab ", " .comment ", " .note "})
    EXPECT_EQ(sections.out.find(name), std::string::npos) << name << "\n" << sections.out;
}

TEST_F(Package, DependsOnTheLibrariesTheBinaryLoads) {
  std::vector<std::string> declared = dependencyNames(field("Depends"));
  auto isDeclared = [&](const std::string& p) {
    return std::find(declared.begin(), declared.end(), p) != declared.end();
  };
  for (const char* p :
       {"libc6", "libcurl4", "libexpat1", "libssl3", "libstdc++6", "libgcc-s1", "libarchive13", "libgit2-1.5"})
    EXPECT_TRUE(isDeclared(p)) << p;

  RunResult arch = runProgram({"dpkg", "--print-architecture"});
  ASSERT_EQ(arch.status, 0) << arch.err;
  const std::string native = ":" + arch.out.substr(0, arch.out.find('\n')) + ":";

  RunResult dump = runProgram({"objdump", "-p", test::kJtBinary});
  ASSERT_EQ(dump.status, 0) << dump.err;
  std::istringstream lines(dump.out);
  std::vector<std::string> needed;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex(R"(^\s*NEEDED\s+(\S+))"))) needed.push_back(m[1]);
  }
  ASSERT_FALSE(needed.empty()) << dump.out;

  // One look-up for all of them: each reads dpkg's whole file list.
  std::vector<std::string> query = {"dpkg", "-S"};
  for (const std::string& library : needed) query.push_back("*/" + library);
  RunResult owners = runProgram(query);
  ASSERT_EQ(owners.status, 0) << owners.err;
  for (const std::string& library : needed) {
    // "libcurl4:amd64: /usr/lib/x86_64-linux-gnu/libcurl.so.4". 32-bit
    // copies of a library may be listed too, before the native one
    // ("libc6-i386: /lib32/libm.so.6"): the line of the native architecture
    // is the one the binary loads.
    std::istringstream owned(owners.out);
    std::string chosen;
    for (std::string line; std::getline(owned, line);) {
      if (!line.ends_with("/" + library)) continue;
      if (chosen.empty() || line.find(native) != std::string::npos) chosen = line;
    }
    ASSERT_FALSE(chosen.empty()) << library << " belongs to no package:\n" << owners.out;
    std::string package = chosen.substr(0, chosen.find_first_of(":,"));
    EXPECT_TRUE(isDeclared(package)) << library << " comes from " << package;
  }
}

}  // namespace
}  // namespace jt::test
