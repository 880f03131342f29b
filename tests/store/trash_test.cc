#include "store/trash.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace jt {
namespace {

using test::localDay;
using test::slurp;
using test::writeFile;

// Only jt's own day folders go, and only once they are older than the days
// the trash promises; nothing is followed out of the notes directory.
TEST(TrashPrune, OnlyOldDayFoldersGo) {
  test::TempDir dir;
  test::Scoped<std::string> home(notesDir, dir.path());
  const std::string trash = dir / ".jt-trash";
  struct Case {
    std::string entry;
    bool goes;
  };
  const Case cases[] = {
      {localDay(kTrashDays + 2), true},
      {localDay(400), true},
      {localDay(kTrashDays - 1), false},
      {localDay(0), false},
      {localDay(-3), false},  // a clock set back meanwhile
      {"2020-02-31", false},  // no such day: not a name jt gives
      {"2020-1-01", false},
      {"2020-01-01.old", false},
      {"notes", false},
  };
  for (const Case& c : cases) writeFile(trash + "/" + c.entry + "/n.md", c.entry);
  // A file, and a link to a folder outside, named like an old day.
  writeFile(trash + "/2001-01-01", "a file\n");
  writeFile(dir / "outside/n.md", "outside\n");
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (trash + "/2001-01-02").c_str()), 0);

  EXPECT_EQ(pruneTrash(), std::vector<std::string>{});
  for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(trash + "/" + c.entry), !c.goes) << c.entry;
  EXPECT_EQ(slurp(trash + "/2001-01-01"), "a file\n");
  EXPECT_EQ(slurp(trash + "/2001-01-02/n.md"), "outside\n");
  EXPECT_EQ(slurp(dir / "outside/n.md"), "outside\n");

  // A trash that is itself a link leads elsewhere: nothing there goes.
  std::filesystem::remove_all(trash);
  writeFile(dir / "elsewhere/2001-01-01/n.md", "elsewhere\n");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), trash.c_str()), 0);
  EXPECT_EQ(pruneTrash(), std::vector<std::string>{});
  EXPECT_EQ(slurp(dir / "elsewhere/2001-01-01/n.md"), "elsewhere\n");
}

// A text kept while the note stays (a hard link), and one moved in, share
// the day folder and its names.
TEST(TrashKeep, LinkedAndMovedTextsTakeFreeNames) {
  test::TempDir dir;
  test::Scoped<std::string> home(notesDir, dir.path());
  writeFile(dir / "sub/n.md", "one\n");
  std::string where, error;
  ASSERT_TRUE(linkIntoTrash(dir / "sub/n.md", "sub/n.md", true, &where, &error)) << error;
  const std::string day = dir / (".jt-trash/" + localDay(0));
  EXPECT_EQ(where, day + "/sub/n.md");
  // The same file again is kept already.
  ASSERT_TRUE(linkIntoTrash(dir / "sub/n.md", "sub/n.md", false, &where, &error)) << error;
  EXPECT_EQ(where, day + "/sub/n.md");
  ASSERT_TRUE(moveIntoTrash(dir / "sub/n.md", "sub/n.md", &where, &error)) << error;
  EXPECT_EQ(where, day + "/sub/n-2.md");
  EXPECT_EQ(slurp(day + "/sub/n-2.md"), "one\n");
  EXPECT_EQ(slurp(dir / "sub/n.md"), "<missing>");
  EXPECT_FALSE(moveIntoTrash(dir / "sub/n.md", "sub/n.md", &where, &error));
  EXPECT_FALSE(error.empty());
}

// A note kept as a link to a file on another file system (tmpfs here) cannot
// get a hard link in the trash: it gets a copy.
TEST(TrashKeep, AFileElsewhereIsCopied) {
  test::TempDir dir;
  test::Scoped<std::string> home(notesDir, dir.path());
  char pattern[] = "/dev/shm/jt-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string outside = std::string(pattern) + "/n.md";
  writeFile(outside, "kept elsewhere\n");
  std::string where, error;
  const bool kept = linkIntoTrash(outside, "n.md", true, &where, &error);
  struct stat a {}, b {};
  const bool apart = ::stat(outside.c_str(), &a) == 0 && ::stat(dir.path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
  std::filesystem::remove_all(pattern);
  ASSERT_TRUE(kept) << error;
  EXPECT_TRUE(apart) << "/dev/shm is on the file system of " << dir.path();
  EXPECT_EQ(where, dir / (".jt-trash/" + localDay(0) + "/n.md"));
  EXPECT_EQ(slurp(where), "kept elsewhere\n");
}

}  // namespace
}  // namespace jt
