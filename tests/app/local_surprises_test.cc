// What the notes directory itself may hold, end to end through the real
// binary: links out of ~/jt where notes or jt's own files belong, settings
// and state files that never end, names this file system cannot hold, and
// what the editor (a program of the user's choice) may see of jt.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/escape.h"
#include "support/fake_github.h"
#include "support/note_home.h"
#include "support/run_program.h"

namespace jt::test::local_surprises {
namespace {

/// Requests that change the remote.
size_t writes(const FakeGitHub& gh) {
  size_t n = 0;
  for (const RecordedRequest& q : gh.requests()) n += q.method == "PUT" || q.method == "DELETE";
  return n;
}

/// Makes `path` `bytes` long without writing them (a sparse file).
void sparseFile(const std::string& path, off_t bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, bytes), 0);
  ::close(fd);
}

// jt.conf and .jt-state are read only when they are regular files of a
// sensible size: one that never ends neither hangs jt nor fills its memory.
TEST(EndlessFiles, SettingsAndStateThatAreNotFilesAreRefused) {
  enum Kind { Fifo, DevZero, Huge };
  struct Case { std::string file; Kind kind; std::string why; } cases[] = {
      {"jt.conf", Fifo, "it is a named pipe, not a regular file"},
      {"jt.conf", DevZero, "it is a character device, not a regular file"},
      {"jt.conf", Huge, "it is larger than 1 MB"},
      {".jt-state", Fifo, "it is a named pipe, not a regular file"},
      {".jt-state", Huge, "it is larger than 256 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.why);
    FakeGitHub gh;
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    writeFile(home.note("mine.md"), "mine\n");
    const std::string path = home.note(c.file);
    ::unlink(path.c_str());
    switch (c.kind) {
      case Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
      case DevZero: ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); break;
      case Huge: sparseFile(path, off_t{300} << 20); break;
    }

    RunResult r = home.run({"-s"}, "", {.timeoutSeconds = 20});
    EXPECT_EQ(r.status, 1);
    if (c.file == "jt.conf") {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "jt: cannot use " + path + " (" + c.why + "); nothing was changed\n");
    } else {
      EXPECT_EQ(r.err, "jt: cannot read the sync state " + path + " (" + c.why + "); nothing was changed\n");
    }
    EXPECT_FALSE(contains(r.out + r.err, gh.token()));
    EXPECT_EQ(slurp(home.note("mine.md")), "mine\n");
    EXPECT_EQ(writes(gh), 0u);
  }
}

}  // namespace
}  // namespace jt::test::local_surprises
