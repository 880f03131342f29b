#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace jt {
namespace {

using test::slurp;
using test::TempDir;
using test::writeFile;

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st;
}

TEST(AtomicFile, NothingAppearsUntilCommitAndNothingStaysWhenAbandoned) {
  TempDir dir;
  const std::string note = dir / "note.md";
  writeFile(note, "old\n");
  {
    AtomicFile file(note, 0644);
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(file.write("half of the new"));
    EXPECT_EQ(slurp(note), "old\n");
  }  // dropped without commit: a download that broke off
  EXPECT_EQ(slurp(note), "old\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"note.md"});

  AtomicFile file(note, 0644);
  EXPECT_TRUE(file.write("new\n"));
  EXPECT_TRUE(file.commit());
  EXPECT_EQ(slurp(note), "new\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"note.md"});
}

TEST(AtomicFile, KeepsTheModeOfTheFileItReplacesAndGivesNewOnesTheirModeLessUmask) {
  TempDir dir;
  const std::string old = dir / "old.md";
  writeFile(old, "x");
  chmod(old.c_str(), 0640);
  EXPECT_TRUE(replaceFile(old, "y", 0666));
  EXPECT_EQ(statOf(old).st_mode & 07777, 0640u);

  const std::string fresh = dir / "new.md";
  EXPECT_TRUE(replaceFile(fresh, "z", 0666));
  EXPECT_EQ(statOf(fresh).st_mode & 07777, 0666u & ~currentUmask());
}

TEST(AtomicFile, MatchesTargetOnlyForTheSameBytes) {
  struct Case {
    const char* target;  // nullptr: no file at the final path
    const char* written;
    bool same;
  } cases[] = {
      {"same bytes\n", "same bytes\n", true}, {"", "", true},
      {"same size A", "same size B", false},  {"short", "longer text", false},
      {"longer text", "short", false},        {nullptr, "anything", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string note = dir / "note.md";
    if (c.target) writeFile(note, c.target);
    AtomicFile file(note, 0644);
    file.write(c.written);
    EXPECT_EQ(file.matchesTarget(), c.same) << (c.target ? c.target : "(none)") << " / " << c.written;
  }
  // Larger than one comparison chunk, differing only in the last byte.
  TempDir dir;
  std::string big(200000, 'a');
  writeFile(dir / "big.md", big);
  AtomicFile file(dir / "big.md", 0644);
  file.write(big.substr(0, big.size() - 1) + "b");
  EXPECT_FALSE(file.matchesTarget());
}

TEST(ReplaceFile, LeavesAFileThatAlreadyHoldsTheContentUntouched) {
  TempDir dir;
  const std::string note = dir / "note.md";
  writeFile(note, "same\n");
  struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
  utimensat(AT_FDCWD, note.c_str(), old, 0);
  ino_t inode = statOf(note).st_ino;

  EXPECT_TRUE(replaceFile(note, "same\n", 0644));
  EXPECT_EQ(statOf(note).st_ino, inode);
  EXPECT_EQ(statOf(note).st_mtime, 946684800);

  EXPECT_TRUE(replaceFile(note, "changed\n", 0644));
  EXPECT_EQ(slurp(note), "changed\n");
  EXPECT_NE(statOf(note).st_mtime, 946684800);
}

TEST(AtomicFile, ReplacesANoteWhoseNameIsAsLongAsTheFileSystemAllows) {
  TempDir dir;
  const std::string note = dir / (std::string(252, 'n') + ".md");  // 255 bytes, the usual limit
  writeFile(note, "old");
  std::string error;
  EXPECT_TRUE(replaceFile(note, "new", 0644, &error)) << error;
  EXPECT_EQ(slurp(note), "new");
  EXPECT_EQ(entries(dir.path()).size(), 1u);
}

TEST(AtomicFile, ANoteThatIsALinkStaysALinkAndItsTargetGetsTheContent) {
  TempDir dir;
  const std::string target = dir / "elsewhere/real.md";
  writeFile(target, "old");
  ASSERT_EQ(symlink(target.c_str(), (dir / "linked.md").c_str()), 0);
  AtomicFile file(dir / "linked.md", 0644);
  EXPECT_TRUE(file.write("new"));
  EXPECT_TRUE(file.commit());
  struct stat st {};
  ASSERT_EQ(lstat((dir / "linked.md").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(entries(dir / "elsewhere"), std::vector<std::string>{"real.md"});
}

TEST(ReplaceFile, FailsWithoutItsDirectoryAndLeavesNothing) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(replaceFile(dir / "missing/note.md", "x", 0644, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(entries(dir.path()).empty());
}

}  // namespace
}  // namespace jt
