#include "store/state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/config.h"
#include "store/bases.h"
#include "support/digest.h"
#include "support/scoped.h"
#include "remote/remote.h"
#include "support/temp_dir.h"

namespace jt {
namespace {

using test::slurp;
using test::TempDir;
using test::writeFile;

TEST(NoteKey, OneKeyPerLocalFile) {
  const std::pair<std::string, std::string> cases[] = {
      {"ideas.md", "ideas.md"},   {"./ideas.md", "ideas.md"}, {"/ideas.md", "ideas.md"},
      {"//ideas.md", "ideas.md"}, {"a//b.md", "a/b.md"},      {"a/./b.md", "a/b.md"},
      {"a/.md", "a/.md"},         {"a..md", "a..md"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(noteKey(name), key) << name;
}

TEST(StateFile, ReadsBackWhatItWritesWhateverTheBytes) {
  SyncState state;
  state.remote = "webdav alice https://dav.example/dav/Koofr/my notes";
  state.memo = "depth=1;conditions=no";
  state.notes["ideas.md"] = {"\"6-5f3a\"\tMon, 14 Dec 2026 10:00:00 GMT|6", "ce013625030ba8dba906f756967f9e9ca394464a"};
  state.notes["trips/lyon day.md"] = {"", "aa"};
  state.notes["100%-.md"] = {"-", "bb"};
  state.notes["- .md"] = {"v", "cc"};
  std::string text = formatState(state);
  SyncState back = parseState(text, state.remote);
  EXPECT_EQ(back.remote, state.remote);
  EXPECT_EQ(back.memo, state.memo);
  ASSERT_EQ(back.notes.size(), state.notes.size());
  for (const auto& [name, record] : state.notes) {
    ASSERT_TRUE(back.notes.count(name)) << name;
    EXPECT_EQ(back.notes[name].version, record.version) << name;
    EXPECT_EQ(back.notes[name].digest, record.digest) << name;
  }
  // One record per line, nothing unescaped that could break one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
  EXPECT_NE(text.find("note trips/lyon%20day.md - aa\n"), std::string::npos) << text;
}

// An older jt kept the password of jt_URL's user-info in the identity: that
// section is this remote's all the same, and no identity keeps a password.
TEST(StateFile, IdentitiesAreReadWithoutTheUserPartOfTheirUrls) {
  const std::string text =
      "jt sync state 1\n"
      "remote webdav%20u%20https://u:Kx9pQ2vLm4sTw@dav.example/notes\n"
      "note a.md e1 d1\n"
      "remote github%20https://me:Ur1Passw0rdZq@api.example/repos/o/r/contents\n"
      "note b.md s1 s1\n";
  SyncState dav = parseState(text, "webdav u https://dav.example/notes");
  ASSERT_EQ(dav.notes.size(), 1u);
  EXPECT_EQ(dav.notes["a.md"].version, "e1");
  const std::string written = formatState(dav);
  EXPECT_EQ(written, "jt sync state 1\n"
                     "remote webdav%20u%20https://dav.example/notes\n"
                     "note a.md e1 d1\n"
                     "remote github%20https://api.example/repos/o/r/contents\n"
                     "note b.md s1 s1\n");
  EXPECT_EQ(parseState(written, "github https://api.example/repos/o/r/contents").notes.size(), 1u);
  // Asked for with a user part, the identity is the same one, and is
  // written back without it.
  SyncState asked = parseState(text, "webdav u https://u:Kx9pQ2vLm4sTw@dav.example/notes");
  EXPECT_EQ(asked.notes.size(), 1u);
  EXPECT_EQ(formatState(asked), written);
}

TEST(StateFile, KeepsOtherRemotesAndSkipsWhatItDidNotWrite) {
  std::string text =
      "jt sync state 1\n"
      "remote github%20https://api.example/repos/o/r/contents\n"
      "memo main\n"
      "note a.md s1 s1\n"
      "remote webdav%20u%20https://dav.example/notes\n"
      "note b.md e1 d1\n"
      "note ./c.md e1 d1\n"       // not in key form
      "note d.md e1\n"            // a field short
      "note e.md e1 -\n"          // no digest
      "note bad%zz.md e1 d1\n"    // broken escape
      "note jt.conf%00.md e1 d1\n"  // no name that could lead onto jt's own files
      "note .jt-unsent%00.md e1 d1\n"
      "note a%1b.md e1 d1\n"
      "note x/../y.md e1 d1\n"
      "note plain e1 d1\n"
      "something else\n"
      "note f.md - d2\n";
  SyncState dav = parseState(text, "webdav u https://dav.example/notes");
  EXPECT_EQ(dav.notes.size(), 2u);
  EXPECT_EQ(dav.notes["b.md"].version, "e1");
  EXPECT_EQ(dav.notes["f.md"].version, "");
  EXPECT_EQ(dav.memo, "");

  // The other remote's lines survive a rewrite of this one's.
  dav.notes["g.md"] = {"e2", "d3"};
  SyncState gh = parseState(formatState(dav), "github https://api.example/repos/o/r/contents");
  EXPECT_EQ(gh.memo, "main");
  ASSERT_EQ(gh.notes.size(), 1u);
  EXPECT_EQ(gh.notes["a.md"].digest, "s1");

  // Another format, or none: no records.
  EXPECT_TRUE(parseState("jt sync state 2\nremote x\nnote a.md v d\n", "x").notes.empty());
  EXPECT_TRUE(parseState("", "x").notes.empty());
}

TEST(UnsentList, ParsesWhatOlderVersionsWrote) {
  struct Case {
    std::string text;
    std::set<std::string> keys;
  };
  const Case cases[] = {
      {"", {}},
      {"\n\n", {}},
      {"a.md", {"a.md"}},  // last line without line feed
      {"a.md\nb.md\na.md\n", {"a.md", "b.md"}},
      {"a.md\r\nb.md\n", {"b.md"}},       // bare carriage return: not written by jt
      {"bad\\x.md\nok.md\n", {"ok.md"}},  // unknown escape
      {"trailing\\\nok.md\n", {"ok.md"}},
      {"./a.md\n/b.md\nc//d.md\nok.md\n", {"ok.md"}},  // not in key form
      {"line\\nfeed.md\nback\\\\slash.md\n", {"line\nfeed.md", "back\\slash.md"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseUnsent(c.text), c.keys) << c.text;
}

class StateStore : public ::testing::Test {
 protected:
  void SetUp() override { notesDir = dir.path(); }
  TempDir dir;
};

TEST_F(StateStore, SavedPrivatelyAndFoldsAnOlderUnsentListOnce) {
  writeFile(dir / ".jt-unsent", "a.md\n");
  writeFile(dir / ".jt-state", "jt sync state 1\nremote r\nnote a.md v1 d1\nnote b.md v2 d2\n");
  SyncState state = loadState("r");
  // The unsent note lost its base: its local bytes count as a change.
  EXPECT_EQ(findRecord(state, "a.md"), nullptr);
  ASSERT_NE(findRecord(state, "./b.md"), nullptr);
  state.memo = "depth=1";
  ASSERT_TRUE(saveState(state, nullptr));
  EXPECT_EQ(slurp(dir / ".jt-unsent"), "<missing>");
  EXPECT_EQ(slurp(dir / ".jt-state"), "jt sync state 1\nremote r\nmemo depth=1\nnote b.md v2 d2\n");
  struct stat st {};
  ASSERT_EQ(stat((dir / ".jt-state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The records of the other remotes a state holds, by identity, as the sync
// reads them to tell another address of its own remote.
TEST(StateFile, OtherRemotesNotesAreReadByIdentity) {
  const std::string text =
      "jt sync state 1\n"
      "remote github%20http://127.0.0.1:1/api\n"
      "memo m\n"
      "note ideas.md v1 aa\n"
      "note trips/lyon%20day.md v2 bb\n"
      "remote webdav%20alice%20http://localhost:2/dav/notes\n"
      "note a.md v3 cc\n"
      "remote github%20http://localhost:1/api\n"
      "note mine.md v4 dd\n";
  SyncState state = parseState(text, "github http://localhost:1/api");
  EXPECT_EQ(state.notes.size(), 1u);
  auto others = otherRemotesNotes(state);
  EXPECT_EQ(others, (std::map<std::string, std::set<std::string>>{
                        {"github http://127.0.0.1:1/api", {"ideas.md", "trips/lyon day.md"}},
                        {"webdav alice http://localhost:2/dav/notes", {"a.md"}}}));
  EXPECT_TRUE(otherRemotesNotes(parseState("jt sync state 1\n", "x")).empty());
}

}  // namespace
}  // namespace jt

namespace jt {
namespace {

// Saving keeps the base text of each record this run set, and removes the
// bases that no record of any remote in the file names (once they are more
// than a quarter of what is kept).
TEST(StateFile, SavingKeepsTheBasesOfRecordsSetAndPrunesTheRest) {
  TempDir dir;
  test::Scoped<std::string> home(notesDir, dir.path());
  writeFile(dir / "set.md", "set here\n");
  writeFile(dir / "old.md", "recorded before\n");
  writeFile(dir / "edited.md", "edited since\n");
  writeFile(dir / "theirs.md", "another remote's\n");
  const std::string set = blobId("set here\n"), old = blobId("recorded before\n"),
                    theirs = blobId("another remote's\n"), gone = blobId("no record\n");
  ASSERT_TRUE(keepBaseBytes("recorded before\n", nullptr));
  ASSERT_TRUE(keepBaseBytes("another remote's\n", nullptr));
  ASSERT_TRUE(keepBaseBytes("no record\n", nullptr));
  ASSERT_TRUE(keepBaseBytes("nor this\n", nullptr));
  writeFile(statePath(), "jt sync state 1\nremote other\nnote theirs.md v9 " + theirs + "\n");
  SyncState state = loadState("this");
  state.notes["old.md"] = {"v1", old};  // read from the file: not set by this run
  setRecord(state, "set.md", {"v2", set});
  setRecord(state, "edited.md", {"v3", blobId("as it was\n")});
  std::string error;
  ASSERT_TRUE(saveState(state, &error)) << error;
  EXPECT_EQ(readBase(set), "set here\n");
  EXPECT_EQ(readBase(old), "recorded before\n");
  EXPECT_EQ(readBase(theirs), "another remote's\n");
  EXPECT_EQ(readBase(gone), std::nullopt);
  EXPECT_EQ(readBase(blobId("nor this\n")), std::nullopt);
  EXPECT_EQ(readBase(blobId("edited since\n")), std::nullopt);
  // The records themselves are saved as they were, the other remote's too.
  EXPECT_EQ(parseState(slurp(statePath()), "other").notes.at("theirs.md").digest, theirs);
  EXPECT_EQ(loadState("this").notes.size(), 3u);
}

}  // namespace
}  // namespace jt
