#include "store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/setup.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace jt {
namespace {

using test::slurp;
using test::TempDir;
using test::writeFile;

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    notesDir = dir.path();
    engine = "GITHUB";
  }
  std::vector<std::string> entries() { return test::entriesBelow(notesDir); }
  TempDir dir;
};

TEST_F(Store, ReadLocalTellsMissingUnreadableAndDigest) {
  EXPECT_FALSE(readLocal("none.md").exists);
  writeFile(dir / "a.md", "hello\n");
  LocalNote a = readLocal("./a.md");
  EXPECT_TRUE(a.exists);
  EXPECT_EQ(a.digest, blobId("hello\n"));
  std::filesystem::create_directories(dir / "folder.md");
  LocalNote folder = readLocal("folder.md");
  EXPECT_TRUE(folder.exists);
  EXPECT_TRUE(folder.digest.empty());
  EXPECT_FALSE(folder.error.empty());
}

TEST_F(Store, WriterDigestsWhatItWritesAnnouncedOrNot) {
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced);
    NoteWriter w("sub/n.md");
    const ContentSink& sink = w.sink();
    ASSERT_TRUE(sink.start(std::optional<uint64_t>(4)));
    ASSERT_TRUE(sink.write("junk"));
    // A retry starts over.
    ASSERT_TRUE(sink.start(announced ? std::optional<uint64_t>(11) : std::nullopt));
    ASSERT_TRUE(sink.write("hello "));
    ASSERT_TRUE(sink.write("world"));
    EXPECT_EQ(sink.finish(), blobId("hello world"));
    std::string error;
    ASSERT_TRUE(w.commit(announced, &error)) << error;
    EXPECT_EQ(slurp(dir / "sub/n.md"), "hello world");
  }
  // Fewer bytes than announced: no digest, nothing to put in place.
  NoteWriter w("short.md");
  ASSERT_TRUE(w.sink().start(std::optional<uint64_t>(10)));
  ASSERT_TRUE(w.sink().write("abc"));
  EXPECT_EQ(w.sink().finish(), "");
  EXPECT_FALSE(w.sink().error().empty());
}

TEST_F(Store, WriterLeavesNoTraceUnlessCommittedAndKeepsModes) {
  {
    NoteWriter w("a.md");
    w.sink().start(std::nullopt);
    w.sink().write("abandoned");
  }
  EXPECT_TRUE(entries().empty());

  writeFile(dir / "old.md", "old");
  chmod((dir / "old.md").c_str(), 0640);
  NoteWriter w("old.md");
  w.sink().start(std::nullopt);
  w.sink().write("new");
  w.sink().finish();
  std::string error;
  ASSERT_TRUE(w.commit(true, &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat((dir / "old.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Beside it, only the text it replaced, in the trash.
  const std::string day = ".jt-trash/" + test::localDay(0);
  EXPECT_EQ(entries(), (std::vector<std::string>{".jt-trash", day, day + "/old.md", "old.md"}));

  // A new note gets 0644 from GitHub and 0666 from WebDAV, less the umask.
  for (const char* e : {"GITHUB", "KOOFR"}) {
    engine = e;
    NoteWriter n(std::string(e) + ".md");
    n.sink().start(std::nullopt);
    n.sink().finish();
    ASSERT_TRUE(n.commit(false, &error)) << error;
    ASSERT_EQ(stat((dir / (std::string(e) + ".md")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, (engine == "GITHUB" ? 0644u : 0666u) & ~currentUmask());
  }
}

// The text a download replaces goes into the trash first, once: a batch
// keeps it before its one flush, a run stopped before the replacement leaves
// a link that the next one finds, and the same bytes replace nothing.
TEST_F(Store, ReplacedTextIsKeptInTheTrashOnce) {
  auto download = [](const std::string& name, const std::string& text) {
    auto w = std::make_unique<NoteWriter>(name);
    EXPECT_TRUE(w->sink().start(std::optional<uint64_t>(text.size())));
    EXPECT_TRUE(w->sink().write(text));
    EXPECT_EQ(w->sink().finish(), blobId(text));
    return w;
  };
  const std::string day = test::localDay(0);
  std::string error;
  writeFile(dir / "trips/lyon.md", "one\n");
  auto w = download("trips/lyon.md", "two\n");
  ASSERT_TRUE(w->keepReplaced(&error)) << error;
  // Kept before anything is replaced: the same file under a second name.
  struct stat note {}, kept {};
  ASSERT_EQ(stat((dir / "trips/lyon.md").c_str(), &note), 0);
  ASSERT_EQ(stat((dir / (".jt-trash/" + day + "/trips/lyon.md")).c_str(), &kept), 0);
  EXPECT_EQ(note.st_ino, kept.st_ino);
  ASSERT_TRUE(w->commit(false, &error)) << error;
  EXPECT_EQ(slurp(dir / "trips/lyon.md"), "two\n");
  EXPECT_EQ(test::trashFiles(notesDir), (std::map<std::string, std::string>{{day + "/trips/lyon.md", "one\n"}}));

  // The same bytes again: nothing is replaced, nothing kept.
  ASSERT_TRUE(download("trips/lyon.md", "two\n")->commit(true, &error)) << error;
  EXPECT_EQ(test::trashFiles(notesDir).size(), 1u);

  // Stopped after keeping, before replacing: the next download finds its
  // link and keeps the text under the next free name, once.
  ASSERT_TRUE(download("trips/lyon.md", "three\n")->keepReplaced(&error)) << error;
  EXPECT_EQ(slurp(dir / "trips/lyon.md"), "two\n");
  ASSERT_TRUE(download("trips/lyon.md", "three\n")->commit(true, &error)) << error;
  EXPECT_EQ(slurp(dir / "trips/lyon.md"), "three\n");
  EXPECT_EQ(test::trashFiles(notesDir), (std::map<std::string, std::string>{{day + "/trips/lyon.md", "one\n"},
                                                                             {day + "/trips/lyon-2.md", "two\n"}}));
  // A new note displaces nothing.
  ASSERT_TRUE(download("new.md", "new\n")->commit(true, &error)) << error;
  EXPECT_EQ(test::trashFiles(notesDir).size(), 2u);
}

// The local half of a delete: the file set aside goes into the trash under
// the note's name, and the folders it leaves empty go.
TEST_F(Store, ASetAsideFileGoesIntoTheTrash) {
  writeFile(dir / "a/b.md", "text\n");
  const std::string day = test::localDay(0);
  writeFile(dir / (".jt-trash/" + day + "/a/b.md"), "kept before\n");
  SetAside aside("a/b.md");
  ASSERT_TRUE(aside.ok()) << aside.error();
  ASSERT_TRUE(aside.commit()) << aside.error();
  EXPECT_EQ(aside.trashedAt(), dir / (".jt-trash/" + day + "/a/b-2.md"));
  EXPECT_EQ(slurp(aside.trashedAt()), "text\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST_F(Store, DigestSinkTellsTheIdWithoutKeepingTheBytes) {
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced);
    DigestSink d;
    std::string content(300000, 'd');
    ASSERT_TRUE(d.sink().start(announced ? std::optional<uint64_t>(content.size()) : std::nullopt));
    ASSERT_TRUE(d.sink().write(content.substr(0, 1000)));
    ASSERT_TRUE(d.sink().write(content.substr(1000)));
    EXPECT_EQ(d.sink().finish(), blobId(content));
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(Store, ReaderDigestCoversExactlyWhatWasSent) {
  std::string content(200000, 'x');
  writeFile(dir / "big.md", content);
  NoteReader r("big.md");
  ASSERT_TRUE(r.ok());
  const ContentSource& src = r.source();
  EXPECT_EQ(src.size, content.size());
  std::string sent;
  char buf[7000];
  for (long n; (n = src.read(buf, sizeof buf)) > 0;) sent.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(sent, content);
  EXPECT_EQ(r.digest(), blobId(content));

  // A file that shrinks while it is sent is an error, not a shorter note.
  writeFile(dir / "shrinks.md", "0123456789");
  NoteReader s("shrinks.md");
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(truncate((dir / "shrinks.md").c_str(), 3), 0);
  while (s.source().read(buf, 4) > 0) {
  }
  EXPECT_EQ(s.source().read(buf, 4), -1);
  EXPECT_FALSE(s.source().error().empty());
  EXPECT_EQ(s.digest(), "");

  NoteReader missing("missing.md");
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());
}

TEST_F(Store, MoveNeverReplacesAndConflictNamesAreFree) {
  writeFile(dir / "a.md", "a");
  writeFile(dir / "b.md", "b");
  std::string error;
  EXPECT_FALSE(moveLocal("a.md", "b.md", &error));
  EXPECT_EQ(error, "b.md exists already");
  EXPECT_EQ(slurp(dir / "b.md"), "b");
  ASSERT_TRUE(moveLocal("a.md", "new/deeper/c.md", &error)) << error;
  EXPECT_EQ(slurp(dir / "new/deeper/c.md"), "a");
  EXPECT_EQ(slurp(dir / "a.md"), "<missing>");

  // The machine's part keeps two machines' copies of one second apart.
  const std::string pattern = R"(trips/lyon\.conflict-)" + test::thisMachinePart() + R"(-\d{8}-\d{6}\.md)";
  std::string first = conflictName("trips/lyon.md");
  EXPECT_TRUE(std::regex_match(first, std::regex(pattern))) << first;
  writeFile(dir / first, "taken");
  // Within the same second the name gets a number; a second later, a new time.
  std::string second = conflictName("trips/lyon.md");
  EXPECT_NE(second, first);
  EXPECT_FALSE(std::filesystem::exists(dir / second));
  EXPECT_TRUE(second == first.substr(0, first.size() - 3) + "-2.md" ||
              std::regex_match(second, std::regex(pattern)))
      << second;
}

TEST(ConflictMachinePart, ASafeShortNamePartFromAnyHostName) {
  const std::pair<const char*, const char*> cases[] = {
      {"laptop", "laptop"},
      {"Work-PC", "work-pc"},
      {"laptop.example.com", "laptop"},
      {"my_box 2", "my-box-2"},
      {"a--b", "a-b"},
      {"-lead-", "lead"},
      {"averyveryverylongname", "averyveryver"},
      {"twelve-chars-x", "twelve-chars"},
      {"", "host"},
      {"___", "host"},
      {"caf\xC3\xA9", "caf"},
      {".local", "host"},
  };
  for (const auto& [host, part] : cases) EXPECT_EQ(conflictMachinePart(host), part) << host;
}

TEST_F(Store, EditorMarkIsSeenByOthersAndGoesWithIt) {
  EXPECT_FALSE(openElsewhere("ideas.md"));
  {
    EditorMark mark("./ideas.md");
    ASSERT_TRUE(mark.held());
    EXPECT_TRUE(openElsewhere("ideas.md"));
    EXPECT_FALSE(openElsewhere("other.md"));
    EditorMark second("ideas.md");
    EXPECT_FALSE(second.held());
  }
  EXPECT_FALSE(openElsewhere("ideas.md"));
}

// The lock is held across processes: a second holder waits for the first.
TEST_F(Store, LockMakesASecondProcessWait) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  if (child == 0) {
    StoreLock lock;
    char c = 'x';
    (void)!write(ready[1], &c, 1);
    usleep(300000);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  auto start = std::chrono::steady_clock::now();
  { StoreLock lock; }
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

}  // namespace
}  // namespace jt
