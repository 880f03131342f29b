/*
 * Checks that settings text becomes the right Config and that a saved Config reads back unchanged.
 * The parsing tests hand parseConfig a string and a Config of their own, while the file tests work
 * on the globals config and configPath, which the fixture points into a temporary folder. The
 * round trips save config, clear it and load it again, so a value still in memory cannot pass for
 * one that was read.
 */
#include "config/config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace jt {
namespace {

std::string show(const Config& c) {
  return "user=[" + c.user + "] pass=[" + c.pass + "] path=[" + c.path + "] url=[" + c.url + "] token=[" +
         c.token + "] owner=[" + c.owner + "] repo=[" + c.repo + "] api=[" + c.api + "]";
}

Config repoOnly(std::string repo) {
  Config c;
  c.repo = std::move(repo);
  return c;
}

TEST(ParseConfig, ReadingRules) {
  const std::string nbsp = "\xC2\xA0", emsp = "\xE2\x80\x83", ideo = "\xE3\x80\x80";
  // That is 65,526 x's, the longest value whose line is still read. One byte more, a carriage
  // return included, ends the reading there: lines before it count, lines after it do not.
  const std::string longLine(65535 - 9, 'x');  // "GIT_REPO=" + filler: 65,535 bytes
  // The results fit this order: cut at the #, trim white space, then drop every quote at either
  // end. So 'a #b' becomes 'a and then a, while blanks inside the quotes survive, since trimming
  // is over by then. Closed double quotes around a # are the exception, tested further down.
  struct Case {
    std::string name;
    std::string text;
    Config want;
  } cases[] = {
      {"single quotes and comment", "GIT_REPO = 'my-notes' # private\n", repoOnly("my-notes")},
      {"double quotes and comment", "GIT_REPO = \"my-notes\" # private\n", repoOnly("my-notes")},
      {"blank inside quotes stays", "GIT_REPO=\" x \"\n", repoOnly(" x ")},
      {"one quote at one end", "GIT_REPO='abc\n", repoOnly("abc")},
      {"mixed quotes at both ends", "GIT_REPO=\"'\"abc'\"'\n", repoOnly("abc")},
      {"only quotes", "GIT_REPO='\"'\"\n", repoOnly("")},
      {"quote in the middle stays", "GIT_REPO=a'b\n", repoOnly("a'b")},
      {"hash cuts the value", "jt_PATH=/notes#old\n", [] { Config c; c.path = "/notes"; return c; }()},
      {"hash inside quotes still cuts", "GIT_REPO='a #b'\n", repoOnly("a")},
      {"first equals splits", "GIT_REPO=a=b\n", repoOnly("a=b")},
      {"comment line", "#GIT_REPO=x\n", {}},
      {"indented comment line", " \t# GIT_REPO=x\n", {}},
      {"key case matters", "git_repo=x\nGIT_Repo=y\n", {}},
      {"empty key", "=x\n", {}},
      {"unknown key", "GIT_REPOS=x\n", {}},
      {"line without equals is skipped", "GIT_OWNER=o\njust words\nGIT_REPO=r\n",
       [] { Config c; c.owner = "o"; c.repo = "r"; return c; }()},
      {"unicode white space around key and value",
       nbsp + emsp + "GIT_REPO" + ideo + "=" + nbsp + " r " + emsp + "\n", repoOnly("r")},
      {"unicode white space before hash", "GIT_REPO=r" + nbsp + "#c\n", repoOnly("r")},
      {"zero-width space is not white space", "GIT_REPO=\xE2\x80\x8Br\n", repoOnly("\xE2\x80\x8Br")},
      {"CRLF", "GIT_OWNER=o\r\nGIT_REPO=r\r\n", [] { Config c; c.owner = "o"; c.repo = "r"; return c; }()},
      {"last line without line feed", "GIT_OWNER=o\nGIT_REPO=r", [] { Config c; c.owner = "o"; c.repo = "r"; return c; }()},
      {"last wins, empty included", "jt_USER=x\njt_USER=\n", {}},
      {"last wins", "GIT_REPO=a\nGIT_REPO=b\n", repoOnly("b")},
      {"empty value sets empty", "GIT_REPO=\n", {}},
      {"all eight keys",
       "jt_USER=u\njt_PASS=p\njt_PATH=/f\njt_URL=https://h/dav\nGIT_TOKEN=t\nGIT_OWNER=o\nGIT_REPO=r\nGIT_API=https://a\n",
       Config{"u", "p", "/f", "https://h/dav", "t", "o", "r", "https://a"}},
      {"65,535-byte line is read", "GIT_REPO=" + longLine + "\nGIT_OWNER=o\n",
       [&] { Config c; c.repo = longLine; c.owner = "o"; return c; }()},
      {"65,536-byte line stops the reading", "GIT_TOKEN=t\nGIT_REPO=" + longLine + "y\nGIT_OWNER=o\n",
       [] { Config c; c.token = "t"; return c; }()},
      {"carriage return counts toward the limit", "GIT_TOKEN=t\nGIT_REPO=" + longLine + "\r\nGIT_OWNER=o\n",
       [] { Config c; c.token = "t"; return c; }()},
      {"65,535-byte last line without line feed", "GIT_REPO=" + longLine, repoOnly(longLine)},
      {"65,536-byte last line without line feed", "GIT_REPO=" + longLine + "y", {}},
  };
  for (const Case& c : cases) {
    Config got;
    parseConfig(c.text, got);
    EXPECT_EQ(show(got), show(c.want)) << c.name;
  }
}

TEST(ParseConfig, AbsentKeysKeepTheirValues) {
  // No field starts empty, so one that the parser cleared or overwrote by mistake would show.
  Config got{"u", "p", "/f", "url", "t", "o", "r", "api"};
  parseConfig("GIT_REPO=new\n", got);
  EXPECT_EQ(show(got), show(Config{"u", "p", "/f", "url", "t", "o", "new", "api"}));
}

// Gives each test a fresh config and a configPath in a folder of its own, where no file exists
// until the test makes one.
class ConfigFile : public ::testing::Test {
 protected:
  // Saves and returns what was printed.
  std::string save() {
    ::testing::internal::CaptureStdout();
    saveConfig();
    return ::testing::internal::GetCapturedStdout();
  }
  mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Drops the file type bits, so a regular file's 0100600 compares as 0600.
    return st.st_mode & 07777;
  }

  test::TempDir dir_;
  // Put back when the test ends, however it ends.
  test::Scoped<Config> config_{config, Config{}};
  // Has to come after dir_: members are initialized in the order they are declared, and this one
  // uses the folder's path.
  test::Scoped<std::string> configPath_{configPath, dir_ / "jt.conf"};
};

// In these cases the token decides which account leads: with one the GIT_ lines come first,
// without one the jt_ lines do, even where a GitHub owner is set. Set values of the other account
// follow. t#1 is written in double quotes, as a bare # would start a comment.
TEST_F(ConfigFile, SaveWritesTheAccountFirstAndKeepsEveryGivenValue) {
  struct Case { std::string name; Config in; std::string file; } cases[] = {
      {"github only", {.token = "t", .owner = "o", .repo = "r"}, "GIT_TOKEN=t\nGIT_OWNER=o\nGIT_REPO=r\n"},
      {"webdav only", {.user = "me@x", .pass = "pa ss", .path = "/jt", .url = "https://h/dav"},
       "jt_URL=https://h/dav\njt_USER=me@x\njt_PASS=pa ss\njt_PATH=/jt\n"},
      {"github with its api and the other account's values",
       {"u", "p", "/f", "https://h", "t#1", "o", "r", "https://api"},
       "GIT_TOKEN=\"t#1\"\nGIT_OWNER=o\nGIT_REPO=r\nGIT_API=https://api\n"
       "jt_URL=https://h\njt_USER=u\njt_PASS=p\njt_PATH=/f\n"},
      {"webdav keeps a GitHub owner and repository",
       {.user = "me", .pass = "pw", .path = "/jt", .url = "https://h", .owner = "o", .repo = "r"},
       "jt_URL=https://h\njt_USER=me\njt_PASS=pw\njt_PATH=/jt\nGIT_OWNER=o\nGIT_REPO=r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config = c.in;
    EXPECT_EQ(save(), "Saved to " + configPath + "\n");
    EXPECT_EQ(test::slurp(configPath), c.file);
    EXPECT_EQ(modeOf(configPath), 0600 & ~currentUmask());
    // Read back, every field is what was saved.
    Config saved = config;
    config = {};
    ASSERT_TRUE(loadConfig(nullptr));
    EXPECT_EQ(show(config), show(saved));
  }
}

TEST_F(ConfigFile, SaveLeavesTheFileAtMode0600WhateverModeItHad) {
  // 0400 lacks the write bit, and the save must still replace the text.
  for (mode_t before : {0644, 0640, 0666, 0604, 0400, 0600}) {
    // Longer than what is saved, so leftover bytes at the end would show in the comparison.
    test::writeFile(configPath, "old content that is longer than the new one\n");
    ASSERT_EQ(::chmod(configPath.c_str(), before), 0);
    config.token = "t";
    save();
    EXPECT_EQ(test::slurp(configPath), "GIT_TOKEN=t\nGIT_OWNER=\nGIT_REPO=\n") << before;
    EXPECT_EQ(modeOf(configPath), 0600u) << before;
    // The same text again: nothing to write, and still the mode is set.
    ASSERT_EQ(::chmod(configPath.c_str(), before), 0);
    save();
    EXPECT_EQ(modeOf(configPath), 0600u) << before;
  }
}

TEST_F(ConfigFile, SaveThatCannotWriteSaysSo) {
  // The folder is missing and a save does not create it, so the temporary file has no place to go.
  // Nothing may appear at the path, and the message says the answers last for this run.
  configPath = dir_ / "missing-dir/jt.conf";
  config.token = "t";
  EXPECT_EQ(save(), "Not saved: " + configPath +
                        " could not be written (cannot create a temporary file: No such file or directory); the "
                        "answers serve this run only\n");
  EXPECT_FALSE(pathExists(configPath));
}

// Whatever the dialogue may save reads back byte for byte; what the format
// cannot carry is named before it is saved.
TEST_F(ConfigFile, SavedValuesReadBackOrAreRefused) {
  // An empty refused means the value can be saved. Quotes are refused at the ends, where reading
  // strips them, but allowed in the middle. A # needs double quotes around the value, so a double
  // quote inside as well cannot be carried; 70,000 bytes exceed the longest line that is read.
  struct Case { std::string value, refused; } cases[] = {
      {"pa#ss word", ""},
      {"#", ""},
      {"#lead", ""},
      {"trail#", ""},
      {"a # b", ""},
      {"x=y#z", ""},
      {"it's#1", ""},
      {"a'b\"c", ""},
      {"plain", ""},
      {"", ""},
      {"caf\xc3\xa9#\xe2\x80\x83x", ""},
      {"'quoted'", "it begins or ends with a quote"},
      {"\"x", "it begins or ends with a quote"},
      {"x'", "it begins or ends with a quote"},
      {"a\"b#c", "it holds both a double quote and a #"},
      {" lead", "it begins or ends with a blank"},
      {"trail\xc2\xa0", "it begins or ends with a blank"},
      {"two\nlines", "it holds a line break"},
      {std::string(70000, 'x'), "it is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 40));
    EXPECT_EQ(unsavable(c.value), c.refused);
    if (!c.refused.empty()) continue;
    // The same value goes in twice, so it is tried on a jt_ line and on a GIT_ line.
    config = {.user = "u", .pass = c.value, .url = "https://h", .repo = c.value};
    save();
    Config saved = config;
    config = {};
    ASSERT_TRUE(loadConfig(nullptr));
    EXPECT_EQ(show(config), show(saved));
  }
}

// A "#" inside a double-quoted value is kept; every value that read well
// before reads the same.
TEST(ParseConfig, QuotedValuesKeepTheirHash) {
  // The quoted form counts only if nothing but blanks or a comment follows the closing quote.
  // Otherwise the first # cuts as usual: "a#b" tail is cut to "a, and dropping the quote leaves a.
  // In GIT#REPO the # comes before the equals sign, so no known key is left.
  struct Case { std::string line, repo; } cases[] = {
      {"GIT_REPO=\"a#b\"", "a#b"},
      {"GIT_REPO = \"a # b\"  # comment", "a # b"},
      {"GIT_REPO=\"a#b\"#c", "a#b"},
      {"GIT_REPO=\" #x \"", " #x "},
      {"GIT_REPO=\"a#b", "a"},             // no closing quote: as before
      {"GIT_REPO=\"a#b\" tail", "a"},     // text after the quote: as before
      {"GIT_REPO='a#b'", "a"},             // single quotes: as before
      {"GIT_REPO=\"ab\" # c", "ab"},
      {"GIT_REPO=\"'x'\"", "x"},
      {"GIT#REPO=\"a#b\"", ""},
  };
  for (const Case& c : cases) {
    Config got;
    parseConfig(c.line + "\n", got);
    EXPECT_EQ(got.repo, c.repo) << c.line;
  }
}

TEST_F(ConfigFile, LoadOfMissingFileChangesNothing) {
  config.repo = "kept";
  // Having no file is not an error, and a caller with no use for the message may pass null.
  EXPECT_TRUE(loadConfig(nullptr));  // no file
  EXPECT_EQ(config.repo, "kept");
}

TEST_F(ConfigFile, LoadOfUnreadableFileIsAnError) {
  config.repo = "kept";
  ASSERT_TRUE(makeDirs(configPath));  // a directory in the file's place
  std::string error;
  EXPECT_FALSE(loadConfig(&error));
  EXPECT_EQ(error, "cannot use " + configPath + " (it is a folder, not a regular file); nothing was changed");
  EXPECT_EQ(config.repo, "kept");
  // Not there because its folder is a file: that is a missing file.
  configPath = dir_ / "file";
  test::writeFile(configPath, "x");
  // A path that runs through a regular file fails with ENOTDIR, not ENOENT, and both have to count
  // as missing.
  configPath += "/jt.conf";
  EXPECT_TRUE(loadConfig(nullptr));
}

}  // namespace
}  // namespace jt
