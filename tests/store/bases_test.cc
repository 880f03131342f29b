// The base texts kept for merges: by content, checked on reading, pruned
// when no record needs them.
#include "store/bases.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "commands/merge.h"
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
  ASSERT_TRUE(keepBases({{"b.md", alpha}, {"c.md", gamma}}, &error)) << error;
  EXPECT_EQ(readBase(alpha), "alpha\n");
  EXPECT_EQ(readBase(gamma), "gamma\n");
  // Equal texts kept once, small ones together.
  const std::string pack = test::slurp(basesDir() + "/pack");
  EXPECT_EQ(pack, alpha + " 6\nalpha\n\n" + gamma + " 6\ngamma\n\n");

  // A note that no longer holds the recorded bytes gives no base.
  test::writeFile(dir / "d.md", "changed\n");
  ASSERT_TRUE(keepBase("d.md", blobId("delta\n"), &error));
  EXPECT_EQ(readBase(blobId("delta\n")), std::nullopt);

  // A damaged base is no base; one that a crash cut short is written over
  // by the next.
  std::string damaged = pack;
  damaged[damaged.find("gamma")] = 'G';
  test::writeFile(basesDir() + "/pack", damaged + gamma + " 99\ncut");
  EXPECT_EQ(readBase(gamma), std::nullopt);
  EXPECT_EQ(readBase(alpha), "alpha\n");
  ASSERT_TRUE(keepBaseBytes("epsilon\n", &error)) << error;
  EXPECT_EQ(readBase(blobId("epsilon\n")), "epsilon\n");
  EXPECT_EQ(test::slurp(basesDir() + "/pack"), damaged + blobId("epsilon\n") + " 8\nepsilon\n\n");

  // Pruning keeps what a record names and files that are not bases; the
  // pack is written anew once most of it is not needed.
  test::writeFile(basesDir() + "/notes.txt", "mine");
  pruneBases({alpha});
  EXPECT_EQ(readBase(alpha), "alpha\n");
  EXPECT_EQ(test::slurp(basesDir() + "/pack"), alpha + " 6\nalpha\n\n");
  EXPECT_EQ(test::slurp(basesDir() + "/notes.txt"), "mine");

  // Larger texts have a file each, pruned as the pack is.
  const std::string large(100 << 10, 'l');
  test::writeFile(dir / "large.md", large);
  ASSERT_TRUE(keepBase("large.md", blobId(large), &error)) << error;
  EXPECT_EQ(test::slurp(basesDir() + "/" + blobId(large)), large);
  EXPECT_EQ(readBase(blobId(large)), large);
  pruneBases({alpha});
  EXPECT_EQ(test::slurp(basesDir() + "/" + blobId(large)), "<missing>");

  // Too large to merge: not kept.
  const std::string big(kMergeLimit + 1, 'x');
  test::writeFile(dir / "big.md", big);
  ASSERT_TRUE(keepBase("big.md", blobId(big), &error));
  EXPECT_EQ(test::slurp(basesDir() + "/" + blobId(big)), "<missing>");
  EXPECT_EQ(readBase("../../etc/passwd"), std::nullopt);
}

}  // namespace
}  // namespace jt
