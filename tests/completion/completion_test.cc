// Drives the bash completion function the way bash itself calls it: the
// words of the command line in COMP_WORDS, the cursor word in COMP_CWORD.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

namespace jt::test {
namespace {

using Words = std::set<std::string>;

// The home decides which notes are found; the time limit bounds a shell that hangs.
RunOptions withHome(const std::string& home) {
  RunOptions options;
  options.home = home;
  options.timeoutSeconds = 20;
  return options;
}

// Each lookup runs the real script in a new bash, over a home whose jt folder mixes notes with
// names that must stay out: settings, dot files and a file that is not .md.
class BashCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"jt/ideas.md", "jt/trips/lyon.md", "jt/trips/2024/nimes.md",
                             "jt/my note.md", "jt/jt.conf", "jt/.jt-state", "jt/.git/HEAD.md",
                             "jt/trips/.draft.md", "jt/readme.txt", "jt/jt.conf.md", "jt/.jt-trash/2026-12-15/old.md"})
      writeFile(home / file, "x\n");
  }

  /// The completions offered for `words`, the last one being the word under
  /// the cursor.
  Words complete(const std::vector<std::string>& words, const std::string& home) const {
    // Here $1 is the completion file, sourced and then shifted away, so the remaining arguments
    // become COMP_WORDS with the cursor on the last: for jt, -d and an empty word, COMP_CWORD is
    // 2. A file that cannot be sourced gives status 9.
    std::vector<std::string> argv = {
        "bash", "--norc", "--noprofile", "-c",
        "source \"$1\" || exit 9; shift; COMP_WORDS=(\"$@\"); "
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _jt; "
        "for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done",
        "bash", std::string(test::kSourceDir) + "/completion/jt.bash"};
    // Separate arguments, not text pasted into the script, so empty words, spaces and backslashes
    // arrive unchanged.
    argv.insert(argv.end(), words.begin(), words.end());
    RunResult r = runProgram(argv, withHome(home));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // A set, so order and repeats do not matter; with nothing offered it stays empty.
    Words offered;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) offered.insert(line);
    return offered;
  }
  Words complete(const std::vector<std::string>& words) const {
    return complete(words, home.path());
  }

  TempDir home;
};

const Words kNotes = {"ideas",      "ideas.md",      "trips/lyon", "trips/lyon.md",
                      "trips/2024/nimes", "trips/2024/nimes.md", "my\\ note", "my\\ note.md",
                      "jt.conf.md"};
const Words kOptions = {"-h", "--help", "--version", "-c", "-d", "-r", "-s", "-l", "-g", "-a"};

Words unite(Words a, const Words& b) {
  a.insert(b.begin(), b.end());
  return a;
}

TEST_F(BashCompletion, OffersWordsByPosition) {
  struct Case {
    std::vector<std::string> words;
    Words expected;
  };
  // -d and -a complete one note and -r two; a further word gets nothing. After -s only the options
  // not given yet come, so --dry-run and --force leave --reupload.
  const Case cases[] = {
      {{"jt", ""}, unite(kOptions, kNotes)},
      {{"jt", "-"}, kOptions},
      {{"jt", "--"}, {"--help", "--version"}},
      {{"jt", "id"}, {"ideas", "ideas.md"}},
      {{"jt", "trips/"}, {"trips/lyon", "trips/lyon.md", "trips/2024/nimes", "trips/2024/nimes.md"}},
      {{"jt", "my\\ n"}, {"my\\ note", "my\\ note.md"}},
      {{"jt", "-d", ""}, kNotes},
      {{"jt", "-l", "trips/l"}, {"trips/lyon", "trips/lyon.md"}},
      {{"jt", "-g", ""}, {}},
      {{"jt", "-a", "trips/l"}, {"trips/lyon", "trips/lyon.md"}},
      {{"jt", "-a", "ideas", ""}, {}},
      {{"jt", "-a", "ideas", "some", "i"}, {}},
      {{"jt", "-d", "trips/l"}, {"trips/lyon", "trips/lyon.md"}},
      {{"jt", "-r", "ideas", ""}, kNotes},
      {{"jt", "-r", "i"}, {"ideas", "ideas.md"}},
      {{"jt", "-d", "ideas", ""}, {}},
      {{"jt", "-r", "a", "b", ""}, {}},
      {{"jt", "-s", ""}, {"--force", "--dry-run", "--reupload"}},
      {{"jt", "-s", "--f"}, {"--force"}},
      {{"jt", "-s", "x"}, {}},
      {{"jt", "-s", "--force", ""}, {"--dry-run", "--reupload"}},
      {{"jt", "-s", "--dry-run", "--force", "--"}, {"--reupload"}},
      {{"jt", "-s", "--dry-run", "--force", "--reupload", ""}, {}},
      {{"jt", "-h", ""}, {}},
      {{"jt", "ideas", ""}, {}},
      {{"jt", "zzz"}, {}},
  };
  for (const Case& c : cases) {
    std::string line;
    // The brackets keep an empty last word visible in a failure message: [jt][-d][].
    for (const auto& w : c.words) line += "[" + w + "]";
    EXPECT_EQ(complete(c.words), c.expected) << line;
  }
}

TEST_F(BashCompletion, NeverOffersSettingsOrHiddenFiles) {
  Words offered = complete({"jt", ""});
  // Among them are the names that cutting a suffix would leave, such as jt from jt.conf and readme
  // from readme.txt.
  for (const char* hidden : {"jt.conf", "jt", ".jt-state", ".git/HEAD", ".git/HEAD.md",
                                    "trips/.draft", "trips/.draft.md", "readme.txt", "readme"})
    EXPECT_EQ(offered.count(hidden), 0u) << hidden;
}

TEST_F(BashCompletion, WithoutNotesDirectoryOffersOnlyOptions) {
  // There is no jt folder in here. complete() also expects an empty stderr, so a complaint about
  // the missing folder fails the test too.
  TempDir empty;
  EXPECT_EQ(complete({"jt", ""}, empty.path()), kOptions);
  EXPECT_EQ(complete({"jt", "-d", ""}, empty.path()), Words{});
}

TEST(ZshCompletion, ParsesAndOffersNotes) {
  ASSERT_TRUE(haveProgram("zsh")) << "scripts/deps.sh installs zsh";
  TempDir home;
  writeFile(home / "jt/ideas.md", "");
  writeFile(home / "jt/trips/lyon.md", "");
  writeFile(home / "jt/jt.conf", "");
  writeFile(home / "jt/.jt-state", "");
  // compadd and _describe belong to the completion system; stand-ins print
  // what the function hands them.
  RunResult r = runProgram(
      {"zsh", "-f", "-c",
       "compadd() { shift; print -l -- \"${(@P)1}\"; }; "
       "_describe() { print -l -- \"${(@P)4}\"; }; "
       "source \"$1\"; words=(jt -d ''); CURRENT=3; _jt",
       "zsh", std::string(test::kSourceDir) + "/completion/_jt"},
      withHome(home.path()));
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  Words offered;
  for (std::string line; std::getline(lines, line);) offered.insert(line);
  EXPECT_EQ(offered, (Words{"ideas", "ideas.md", "trips/lyon", "trips/lyon.md"}));
}

// After -s: the options of the sync not given yet.
TEST(ZshCompletion, OffersTheSyncOptionsOnce) {
  ASSERT_TRUE(haveProgram("zsh")) << "scripts/deps.sh installs zsh";
  TempDir home;
  // The first half of each pair is shell code that goes into the script as it stands. CURRENT
  // grows with the added option, so it stays on the empty last word.
  for (const auto& [words, expected] : std::vector<std::pair<std::string, Words>>{
           {"words=(jt -s ''); CURRENT=3", {"--force", "--dry-run", "--reupload"}},
           {"words=(jt -s --dry-run ''); CURRENT=4", {"--force", "--reupload"}}}) {
    RunResult r = runProgram({"zsh", "-f", "-c",
                              "compadd() { shift; print -l -- \"${(@P)1}\"; }; source \"$1\"; " + words + "; _jt", "zsh",
                              std::string(test::kSourceDir) + "/completion/_jt"},
                             withHome(home.path()));
    EXPECT_EQ(r.err, "") << words;
    std::istringstream lines(r.out);
    Words offered;
    for (std::string line; std::getline(lines, line);) offered.insert(line);
    EXPECT_EQ(offered, expected) << words;
  }
}

}  // namespace
}  // namespace jt::test
