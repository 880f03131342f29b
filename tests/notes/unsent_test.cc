#include "notes/unsent.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/temp_dir.h"

namespace jt {
namespace {

using test::slurp;
using test::TempDir;
using test::writeFile;

TEST(UnsentKey, OneKeyPerLocalFile) {
  const std::pair<std::string, std::string> cases[] = {
      {"ideas.md", "ideas.md"},       {"./ideas.md", "ideas.md"},     {"/ideas.md", "ideas.md"},
      {"//ideas.md", "ideas.md"},     {"a//b.md", "a/b.md"},          {"a/./b.md", "a/b.md"},
      {"a/.md", "a/.md"},             {"a..md", "a..md"},             {"x\ny.md", "x\ny.md"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(unsentKey(name), key) << name;
}

TEST(UnsentFile, ParsesWhatItFormatsAndSkipsWhatItDoesNotWrite) {
  const std::set<std::string> keys = {"ideas.md", "trips/lyon day.md", "back\\slash.md", "line\nfeed.md",
                                      "cr\r.md", "#hash.md"};
  EXPECT_EQ(parseUnsent(formatUnsent(keys)), keys);
  EXPECT_EQ(formatUnsent({"a\\b\nc.md"}), "a\\\\b\\nc.md\n");

  struct Case {
    std::string text;
    std::set<std::string> keys;
  };
  const Case cases[] = {
      {"", {}},
      {"\n\n", {}},
      {"a.md", {"a.md"}},                     // last line without line feed
      {"a.md\nb.md\na.md\n", {"a.md", "b.md"}},
      {"a.md\r\nb.md\n", {"b.md"}},           // bare carriage return: not ours
      {"bad\\x.md\nok.md\n", {"ok.md"}},      // unknown escape
      {"trailing\\\nok.md\n", {"ok.md"}},     // lone backslash
      {"./a.md\n/b.md\nc//d.md\nok.md\n", {"ok.md"}},  // not in key form
  };
  for (const Case& c : cases) EXPECT_EQ(parseUnsent(c.text), c.keys) << c.text;
}

class UnsentStore : public ::testing::Test {
 protected:
  void SetUp() override { notesDir = dir.path(); }
  TempDir dir;
};

TEST_F(UnsentStore, RecordsClearsAndRemovesTheFileWhenEmpty) {
  const std::string file = dir / ".jt-unsent";
  EXPECT_EQ(unsentPath(), file);
  EXPECT_FALSE(isUnsent("ideas.md"));

  ASSERT_TRUE(markUnsent("./ideas.md", true));
  ASSERT_TRUE(markUnsent("trips//lyon.md", true));
  EXPECT_TRUE(isUnsent("ideas.md"));
  EXPECT_TRUE(isUnsent("/trips/lyon.md"));
  EXPECT_FALSE(isUnsent("trips.md"));
  EXPECT_EQ(slurp(file), "ideas.md\ntrips/lyon.md\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  ASSERT_TRUE(markUnsent("ideas.md", false));
  EXPECT_FALSE(isUnsent("ideas.md"));
  EXPECT_EQ(slurp(file), "trips/lyon.md\n");
  ASSERT_TRUE(markUnsent("trips/lyon.md", false));
  EXPECT_EQ(slurp(file), "<missing>");
  EXPECT_TRUE(markUnsent("never.md", false));  // nothing to clear: no file appears
  EXPECT_EQ(slurp(file), "<missing>");
}

TEST_F(UnsentStore, UnreadableOrCorruptFileMeansNothingUnsent) {
  const std::string file = dir / ".jt-unsent";
  writeFile(file, "");
  EXPECT_TRUE(loadUnsent().empty());

  writeFile(file, "good.md\nbad\\q.md\n");
  EXPECT_EQ(loadUnsent(), std::set<std::string>{"good.md"});

  // A directory in the way cannot be read as a list, and cannot be replaced.
  ASSERT_EQ(remove(file.c_str()), 0);
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
  EXPECT_TRUE(loadUnsent().empty());
  std::string error;
  EXPECT_FALSE(markUnsent("ideas.md", true, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace jt
