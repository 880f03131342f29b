/*
 * Checks how an editor setting becomes a program to run. splitWords cuts a value into words,
 * findProgram looks a name up in a search path, and editorCommand turns a whole value into a
 * program with its arguments. The lookups run against real files in a temporary directory and take
 * the search path as an argument, so the PATH of the test run plays no part. Relative entries
 * depend on the working directory, which InDirectory changes for a scope.
 */
#include "terminal/editor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace jt {
namespace {

using test::TempDir;
using test::writeFile;

void writeProgram(const std::string& path) {
  writeFile(path, "#!/bin/sh\nexit 0\n");
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

/// Runs the test body with another working directory, and goes back after.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    char buf[4096];
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  // The cast with the negation drops the result on purpose: a destructor has no way to return a
  // failure.
  ~InDirectory() { (void)!chdir(old_.c_str()); }

 private:
  std::string old_;
};

TEST(SplitWords, SplitsLikeAShellWithoutExpanding) {
  struct Case {
    std::string value;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"vim", {"vim"}},
      {"  code   --wait  ", {"code", "--wait"}},
      {"emacs\t-nw\n-q", {"emacs", "-nw", "-q"}},
      {"'my editor' -x", {"my editor", "-x"}},
      {"\"my editor\" \"a\\\"b\" \"c\\d\"", {"my editor", "a\"b", "c\\d"}},
      {"my\\ editor \\'q\\'", {"my editor", "'q'"}},
      {"a'b'\"c\"d", {"abcd"}},
      {"ed '' x", {"ed", "", "x"}},
      {"vi $HOME `id` ~ *", {"vi", "$HOME", "`id`", "~", "*"}},
      {"'\\n'", {"\\n"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    std::optional<std::vector<std::string>> words = splitWords(c.value);
    // Must hold before the dereference below. A blank value still gives a list, an empty one; no
    // value at all means bad quoting.
    ASSERT_TRUE(words) << c.value;
    EXPECT_EQ(*words, c.words) << c.value;
  }
  // In the last value the backslash escapes the second quote, so the first one stays open.
  for (const char* bad : {"'open", "\"open", "x\\", "a \"b\\\""}) EXPECT_FALSE(splitWords(bad)) << bad;
}

TEST(FindProgram, SearchesPathInOrderAndRefusesRelativeEntries) {
  TempDir dir;
  writeProgram(dir / "first/ed");
  writeProgram(dir / "second/ed");
  writeFile(dir / "plain/ed", "not executable");
  mkdir((dir / "second/sub").c_str(), 0700);
  // Gives "." something to find from inside cwd; ".." finds no ed there, so the search moves on to
  // the next entry.
  writeProgram(dir / "cwd/ed");
  // Declared after dir, so it is destroyed first and the process has left cwd before dir goes.
  InDirectory inCwd(dir / "cwd");

  const std::string first = dir / "first", second = dir / "second", plain = dir / "plain";
  struct Case {
    std::string pathVar;
    std::string path;  // empty: refused or not found
    std::string error;
  };
  const Case cases[] = {
      {first + ":" + second, first + "/ed", ""},
      {second + ":" + first, second + "/ed", ""},
      {plain + ":" + second, second + "/ed", ""},  // not executable: skipped
      {dir / "missing" + ":" + second, second + "/ed", ""},
      {first + "::" + second, first + "/ed", ""},  // found before the empty entry
      {":" + first, "", "first in an empty entry (the current directory)"},
      {".:" + first, "", "first in the relative entry \".\""},
      {"..:" + first + ":" + dir.path() + ":cwd", first + "/ed", ""},  // ../ed does not exist
      {plain + ":" + first + "/../cwd", first + "/../cwd/ed", ""},
      {"", "", "not found in PATH"},
      {plain, "", "not found in PATH"},
  };
  for (const Case& c : cases) {
    ProgramLookup found = findProgram("ed", c.pathVar);
    EXPECT_EQ(found.path, c.path) << c.pathVar;
    // An empty expected error matches any text, so in those cases the path check above decides.
    EXPECT_NE(found.error.find(c.error), std::string::npos) << c.pathVar << ": " << found.error;
  }
  // A relative entry other than "." is refused just the same.
  {
    // From here "cwd" leads to cwd/ed; from inside cwd it would mean cwd/cwd/ed, which does not
    // exist. The block's end goes back to cwd, where "./ed" below must resolve.
    InDirectory up(dir.path());
    EXPECT_NE(findProgram("ed", "cwd:" + first).error.find("first in the relative entry \"cwd\""), std::string::npos);
  }
  // A name with a slash is a path of its own; PATH plays no part.
  EXPECT_EQ(findProgram("./ed", "").path, "./ed");
  EXPECT_EQ(findProgram(first + "/ed", "").path, first + "/ed");
  // The ed in first is not taken as a substitute for the missing path.
  EXPECT_EQ(findProgram(dir / "nope/ed", first).path, "");
}

TEST(EditorCommand, TakesTheWholeValueFirstAndSplitsOnlyWhenItNamesNoProgram) {
  TempDir dir;
  writeProgram(dir / "bin/ed");
  // With this file "ed -q" is one program name and one argument, while "ed -w +1" names no file
  // and is split into three words.
  writeProgram(dir / "bin/ed -q");  // a program whose name holds a blank
  writeProgram(dir / "my dir/ed");
  const std::string bin = dir / "bin";
  struct Case {
    std::string value;
    std::string program;
    // The first argument is the name as given, not the path found: "ed" runs bin/ed with "ed" as
    // its first argument.
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"ed", bin + "/ed", {"ed"}, ""},
      {"ed -q", bin + "/ed -q", {"ed -q"}, ""},
      {"ed -w +1", bin + "/ed", {"ed", "-w", "+1"}, ""},
      {"ed 'a b' \"c d\"", bin + "/ed", {"ed", "a b", "c d"}, ""},
      {dir / "my dir/ed", dir / "my dir/ed", {dir / "my dir/ed"}, ""},
      {"'" + dir / "my dir/ed" + "' -x", dir / "my dir/ed", {dir / "my dir/ed", "-x"}, ""},
      {"nano", "", {}, "not found in PATH"},
      {"nano -w", "", {}, "not found in PATH"},
      {"ed 'open", "", {}, "unbalanced"},
      {"  ", "", {}, "not found in PATH"},
      {dir / "nope/ed", "", {}, "No such file or directory"},
  };
  for (const Case& c : cases) {
    EditorCommand command = editorCommand(c.value, bin);
    EXPECT_EQ(command.program, c.program) << c.value;
    EXPECT_EQ(command.args, c.args) << c.value;
    EXPECT_NE(command.error.find(c.error), std::string::npos) << c.value << ": " << command.error;
  }
}

}  // namespace
}  // namespace jt
