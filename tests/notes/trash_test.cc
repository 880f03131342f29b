#include "notes/trash.h"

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

}  // namespace
}  // namespace jt
