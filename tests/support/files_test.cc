/*
 * Exercises the file-replacing helpers against a real file system. Tests that touch the disk work
 * in a TempDir of their own, prepare it with writeFile, and then look at the result from outside:
 * contents through slurp, mode, inode and time through statOf, and the directory listing through
 * entries. Comparing a whole listing also catches a temporary file left behind, which a check of
 * the note alone would miss.
 */
#include "support/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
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

// Sorting makes the result comparable with a literal list, since readdir promises no order. Hidden
// names are included, so leftover temporary files show up. A directory that cannot be opened gives
// an empty list, just like an empty one.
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

// The result of stat is not checked: a missing path leaves the zeroed struct, so its mode and
// inode read as 0. Symbolic links are followed.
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

  // This object is still alive when the directory is listed below, so commit itself, not the
  // destructor, must have left nothing but the note.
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
  // 0640 differs from the requested 0666 and from what the common umask 022 would make of it
  // (0644), so a mode taken from the argument would show.
  chmod(old.c_str(), 0640);
  EXPECT_TRUE(replaceFile(old, "y", 0666, nullptr));
  EXPECT_EQ(statOf(old).st_mode & 07777, 0640u);

  const std::string fresh = dir / "new.md";
  EXPECT_TRUE(replaceFile(fresh, "z", 0666, nullptr));
  // With umask 022, for example, 0666 & ~022 gives 0644. The mask 07777 drops the file type bits
  // from st_mode.
  EXPECT_EQ(statOf(fresh).st_mode & 07777, 0666u & ~currentUmask());
}

// The comparison is made on written but uncommitted bytes. A missing target never matches, which
// is different from an empty target matching empty output.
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
  // Both sides are 200000 bytes long, so their size cannot settle the question and the comparison
  // has to reach the end.
  file.write(big.substr(0, big.size() - 1) + "b");
  EXPECT_FALSE(file.matchesTarget());
}

TEST(ReplaceFile, LeavesAFileThatAlreadyHoldsTheContentUntouched) {
  TempDir dir;
  const std::string note = dir / "note.md";
  writeFile(note, "same\n");
  // The first entry sets the access time and the second the modification time. A fixed time in the
  // past makes any rewrite visible as a different mtime.
  struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
  utimensat(AT_FDCWD, note.c_str(), old, 0);
  // A new file renamed over the note would have another inode, even if its times had been copied.
  ino_t inode = statOf(note).st_ino;

  EXPECT_TRUE(replaceFile(note, "same\n", 0644, nullptr));
  EXPECT_EQ(statOf(note).st_ino, inode);
  EXPECT_EQ(statOf(note).st_mtime, 946684800);

  EXPECT_TRUE(replaceFile(note, "changed\n", 0644, nullptr));
  EXPECT_EQ(slurp(note), "changed\n");
  EXPECT_NE(statOf(note).st_mtime, 946684800);
}

TEST(AtomicFile, ReplacesANoteWhoseNameIsAsLongAsTheFileSystemAllows) {
  TempDir dir;
  // With the name already at 255 bytes, a temporary name made by lengthening it would be refused.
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
  // lstat looks at the link itself; stat would follow it and report a regular file even where the
  // link is intact.
  ASSERT_EQ(lstat((dir / "linked.md").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(entries(dir / "elsewhere"), std::vector<std::string>{"real.md"});
}

// An open file description of its own holding the lock, as another running
// jt would.
struct LockedFile {
  // flock belongs to the open file description, so this separate open conflicts with a lock taken
  // elsewhere in the same process too.
  explicit LockedFile(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd, 0) << path;
  }
  ~LockedFile() { close(fd); }
  // LOCK_NB returns false when the lock is taken instead of waiting for it.
  bool lock() const { return flock(fd, LOCK_EX | LOCK_NB) == 0; }
  int fd;
};

// Of the names set up in the top directory, only .jt-tmp-Ab12Cd may disappear. The others differ
// in prefix or in their last part (too short, too long, or with a dash), are locked, or are not
// regular files.
TEST(AtomicFile, TheNextWriteInADirectoryRemovesTemporaryFilesOfKilledRuns) {
  TempDir dir;
  writeFile(dir / ".jt-tmp-Ab12Cd", "half of an edit");   // a run killed while writing
  writeFile(dir / "sub/.jt-tmp-xyz789", "elsewhere");     // another directory
  LockedFile busy(dir / ".jt-tmp-busy00");                 // a running jt's file
  ASSERT_TRUE(busy.lock());
  // Names that only look alike, and what is not a plain file.
  for (const char* keep : {".jt-abcdef.md", ".jt-unsent", ".jt-abcdef", ".jt-tmp-abc", ".jt-tmp-abcdefg",
                           ".jt-tmp-ab-cde", "jt-tmp-abcdef"})
    writeFile(dir / keep, "keep");
  // These two have names of the matching form, so only their file type can spare them.
  ASSERT_EQ(mkdir((dir / ".jt-tmp-dir000").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir / "note.md").c_str(), (dir / ".jt-tmp-link00").c_str()), 0);

  ASSERT_TRUE(replaceFile(dir / "note.md", "new\n", 0644, nullptr));
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{".jt-abcdef", ".jt-abcdef.md", ".jt-tmp-ab-cde", ".jt-tmp-abc",
                                      ".jt-tmp-abcdefg", ".jt-tmp-busy00", ".jt-tmp-dir000", ".jt-tmp-link00",
                                      ".jt-unsent", "jt-tmp-abcdef", "note.md", "sub"}));
  EXPECT_EQ(slurp(dir / ".jt-unsent"), "keep");
  // The write in the parent directory did not sweep its subdirectory; the write below, made in
  // there, does.
  EXPECT_EQ(entries(dir / "sub"), std::vector<std::string>{".jt-tmp-xyz789"});

  ASSERT_TRUE(replaceFile(dir / "sub/other.md", "x", 0644, nullptr));
  EXPECT_EQ(entries(dir / "sub"), std::vector<std::string>{"other.md"});
}

TEST(AtomicFile, HoldsTheLockOnItsTemporaryFileUntilItIsRenamed) {
  TempDir dir;
  AtomicFile file(dir / "note.md", 0644);
  ASSERT_TRUE(file.ok());
  std::vector<std::string> names = entries(dir.path());
  // The temporary file exists as soon as the object is constructed, and the note does not yet. The
  // assertion also guards the names[0] below.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with(".jt-tmp-")) << names[0];
  {
    LockedFile other(dir / names[0]);
    EXPECT_FALSE(other.lock());  // a sweep in another process would leave it
  }
  EXPECT_TRUE(file.write("content"));
  EXPECT_TRUE(file.commit());
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"note.md"});
}

TEST(ReplaceFile, FailsWithoutItsDirectoryAndLeavesNothing) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(replaceFile(dir / "missing/note.md", "x", 0644, &error));
  EXPECT_FALSE(error.empty());
  // An empty listing shows that the missing directory was not created on the way either.
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(RenameNoReplace, MovesOnlyToAFreeName) {
  struct Case {
    const char* what;
    bool source, target;  // which of the two names hold a file first
    bool moved;
    int error;
  } cases[] = {
      {"free name", true, false, true, 0},
      {"name taken", true, true, false, EEXIST},
      {"nothing to move", false, false, false, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.source) writeFile(dir / "from.md", "moved\n");
    if (c.target) writeFile(dir / "to.md", "already here\n");
    // Cleared so that an error left by the setup cannot pass for one from the rename.
    errno = 0;
    const bool moved = renameNoReplace(dir / "from.md", dir / "to.md");
    // Saved at once, because the checks that follow make calls of their own that may change errno.
    const int error = errno;
    EXPECT_EQ(moved, c.moved);
    // After a success errno carries no meaning, so 0 is compared in its place.
    EXPECT_EQ(moved ? 0 : error, c.error);
    // For "name taken", to.md must still hold "already here\n" and from.md "moved\n": a refused
    // move changes neither file.
    EXPECT_EQ(slurp(dir / "to.md"), c.moved ? "moved\n" : c.target ? "already here\n" : "<missing>");
    EXPECT_EQ(slurp(dir / "from.md"), c.source && !c.moved ? "moved\n" : "<missing>");
  }
}

TEST(ErrnoText, NamesTheFailureOfTheLastCall) {
  errno = ENOENT;
  EXPECT_EQ(errnoText("cannot open x"), "cannot open x: No such file or directory");
  errno = EACCES;
  // The 300-character prefix would expose a message cut to a short fixed buffer.
  EXPECT_EQ(errnoText(std::string(300, 'a')), std::string(300, 'a') + ": Permission denied");
}

}  // namespace
}  // namespace jt
