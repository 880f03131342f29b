// The base texts kept for merges: by content, checked on reading, pruned
// when no record needs them.
#include "notes/bases.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "notes/merge.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace jt {
namespace {

TEST(Bases, KeptByContentCheckedOnReadingAndPruned) {
  test::TempDir dir;
  test::Scoped<std::string> home(notesDir, dir.path());
  test::writeFile(dir / "a.md", "alpha\n");
  test::writeFile(dir / "b.md", "alpha\n");
  test::writeFile(dir / "c.md", "gamma\n");
  const std::string alpha = blobId("alpha\n"), gamma = blobId("gamma\n");
  std::string error;
  ASSERT_TRUE(keepBase("a.md", alpha, &error)) << error;
  ASSERT_TRUE(keepBase("b.md", alpha, &error)) << error;  // equal texts kept once
  ASSERT_TRUE(keepBase("c.md", gamma, &error)) << error;
  EXPECT_EQ(readBase(alpha), "alpha\n");
  EXPECT_EQ(readBase(gamma), "gamma\n");
  EXPECT_EQ(test::slurp(basesDir() + "/" + alpha), "alpha\n");

  // A note that no longer holds the recorded bytes gives no base.
  test::writeFile(dir / "d.md", "changed\n");
  ASSERT_TRUE(keepBase("d.md", blobId("delta\n"), &error));
  EXPECT_EQ(readBase(blobId("delta\n")), std::nullopt);

  // A damaged base is no base.
  test::writeFile(basesDir() + "/" + gamma, "gamma, damaged\n");
  EXPECT_EQ(readBase(gamma), std::nullopt);

  // Pruning keeps what a record names and files that are not bases.
  test::writeFile(basesDir() + "/notes.txt", "mine");
  pruneBases({alpha});
  EXPECT_EQ(readBase(alpha), "alpha\n");
  EXPECT_EQ(test::slurp(basesDir() + "/" + gamma), "<missing>");
  EXPECT_EQ(test::slurp(basesDir() + "/notes.txt"), "mine");

  // Too large to merge: not kept.
  const std::string big(kMergeLimit + 1, 'x');
  test::writeFile(dir / "big.md", big);
  ASSERT_TRUE(keepBase("big.md", blobId(big), &error));
  EXPECT_EQ(test::slurp(basesDir() + "/" + blobId(big)), "<missing>");
  EXPECT_EQ(readBase("../../etc/passwd"), std::nullopt);
}

}  // namespace
}  // namespace jt
