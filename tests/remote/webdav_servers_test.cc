// The note commands end to end against each real WebDAV server the fixture
// can run. The servers disagree on much (see support/webdav_server.h), so the
// same story is told to every one of them and must end the same way.

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/note_home.h"
#include "support/webdav_server.h"

namespace jt::test {
namespace {

const std::string kSouth = "S\xC3\xA8te et N\xC3\xAEmes";  // "Sète et Nîmes"

/// Every regular file under `dir`, as paths relative to it, sorted.
void listFiles(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_DIR)
      listFiles(dir + "/" + name, prefix + name + "/", out);
    else
      out.push_back(prefix + name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
}

class WebdavServers : public ::testing::TestWithParam<DavKind> {
 protected:
  void SetUp() override { home.useWebdav(dav.url(), dav.user(), dav.pass()); }

  /// The server's copy of a note (the account's folder is /notes).
  std::string remote(const std::string& rel) const { return dav.root() + "/notes/" + rel; }

  /// The bytes of the server's file once they equal `expected`, or after two
  /// seconds whatever they are: chezdav answers a PUT before the last bytes
  /// are on its disk.
  std::string settled(const std::string& rel, const std::string& expected) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::string bytes = slurp(remote(rel));
    while (bytes != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      bytes = slurp(remote(rel));
    }
    return bytes;
  }

  /// Runs `jt NAME` in `in` with an editor that leaves exactly `bytes` in the note.
  RunResult write(NoteHome& in, const std::string& name, const std::string& bytes) {
    std::string source = in.home() + "/typed-" + std::to_string(++typed_);
    writeFile(source, bytes);
    in.scriptEditor("cat '" + source + "' > \"$1\"\n");
    return in.run({name});
  }
  RunResult write(const std::string& name, const std::string& bytes) { return write(home, name, bytes); }

  WebdavServer dav{GetParam()};
  NoteHome home;

 private:
  int typed_ = 0;
};

TEST_P(WebdavServers, NewNotesAtTheTopAndThreeFoldersDeep) {
  RunResult r = write("top", "at the top\n");
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(settled("top.md", "at the top\n"), "at the top\n");

  r = write("a/b/c/note", "three folders down\n");
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(settled("a/b/c/note.md", "three folders down\n"), "three folders down\n");
  EXPECT_EQ(slurp(home.note("a/b/c/note.md")), "three folders down\n");
}

TEST_P(WebdavServers, EditsOfAnExistingNoteReachTheServer) {
  // Put there by another device: downloaded first, then edited.
  writeFile(remote("ideas.md"), "first\n");
  home.scriptEditor("printf 'second\\n' >> \"$1\"\n");
  RunResult r = home.run({"ideas"});
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(settled("ideas.md", "first\nsecond\n"), "first\nsecond\n");

  // Known on both sides now, as after any earlier edit.
  home.scriptEditor("printf 'third\\n' >> \"$1\"\n");
  r = home.run({"ideas"});
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(settled("ideas.md", "first\nsecond\nthird\n"), "first\nsecond\nthird\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "first\nsecond\nthird\n");
}

TEST_P(WebdavServers, ANameWithABlankAndAccentedLetters) {
  RunResult r = write("trips/" + kSouth, "sud\n");
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(settled("trips/" + kSouth + ".md", "sud\n"), "sud\n");

  home.scriptEditor("printf 'encore\\n' >> \"$1\"\n");
  r = home.run({"trips/" + kSouth + ".md"});
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(settled("trips/" + kSouth + ".md", "sud\nencore\n"), "sud\nencore\n");
}

TEST_P(WebdavServers, ASecondEmptyHomeGetsEveryNoteWithTheSameBytes) {
  const std::vector<std::pair<std::string, std::string>> notes = {
      {"top", "top\n"},
      {"a/b/c/note", "line one\r\nline two, no newline at the end"},
      {kSouth, "\xC3\xA9t\xC3\xA9 \xE2\x9C\x93\n\n\n"},
  };
  for (const auto& [name, bytes] : notes) EXPECT_TRUE(clean(write(name, bytes)));

  NoteHome other;
  other.useWebdav(dav.url(), dav.user(), dav.pass());
  RunResult r = other.run({"-s"});
  EXPECT_TRUE(clean(r));
  for (const auto& [name, bytes] : notes) EXPECT_EQ(slurp(other.note(name + ".md")), bytes) << name;
}

TEST_P(WebdavServers, SyncOfAnAccountWithNoNotesYet) {
  // Nothing at all on the server, not even the notes folder.
  RunResult r = home.run({"-s"});
  EXPECT_TRUE(clean(r));
  std::vector<std::string> files;
  listFiles(home.notesDir(), "", files);
  for (const std::string& f : files) EXPECT_EQ(f.find(".md"), std::string::npos) << f;
}

TEST_P(WebdavServers, RenamesWithinAFolderAndIntoANewFolder) {
  EXPECT_TRUE(clean(write("trips/lyon", "lyon\n")));

  RunResult r = home.run({"-r", "trips/lyon", "trips/nimes"});
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(settled("trips/nimes.md", "lyon\n"), "lyon\n");
  EXPECT_EQ(slurp(remote("trips/lyon.md")), "<missing>");
  EXPECT_EQ(slurp(home.note("trips/nimes.md")), "lyon\n");
  EXPECT_EQ(slurp(home.note("trips/lyon.md")), "<missing>");

  r = home.run({"-r", "trips/nimes", "archive/2024/nimes"});
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(settled("archive/2024/nimes.md", "lyon\n"), "lyon\n");
  EXPECT_EQ(slurp(remote("trips/nimes.md")), "<missing>");
  EXPECT_EQ(slurp(home.note("archive/2024/nimes.md")), "lyon\n");
  EXPECT_EQ(slurp(home.note("trips/nimes.md")), "<missing>");
}

TEST_P(WebdavServers, DeletesOnBothSides) {
  for (const std::string& name : {std::string("a/b/c/gone"), kSouth}) {
    EXPECT_TRUE(clean(write(name, "bye\n")));
    ASSERT_EQ(settled(name + ".md", "bye\n"), "bye\n") << name;

    RunResult r = home.run({"-d", name}, "y\n");
    EXPECT_TRUE(clean(r));
    EXPECT_EQ(slurp(remote(name + ".md")), "<missing>") << name;
    EXPECT_EQ(slurp(home.note(name + ".md")), "<missing>") << name;
  }
}

TEST_P(WebdavServers, NamesWithCharactersThatURLsEscape) {
  // chezdav writes "#", "?" and "%" raw into the hrefs of its listings, so a
  // note with one of them cannot come back from a listing there; the others must.
  const bool rawHrefs = GetParam() == DavKind::Chezdav;
  struct Case {
    std::string name;
    bool listable;
  };
  const std::vector<Case> cases = {
      {"odd/with blanks in it", true},
      {"odd/hash#tag", !rawHrefs},
      {"odd/100% sure", !rawHrefs},
      {"odd/why?", !rawHrefs},
      {"odd/a+b=c", true},
      {"odd/" + kSouth, true},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(clean(write(c.name, c.name + "\n"))) << c.name;
    EXPECT_EQ(settled(c.name + ".md", c.name + "\n"), c.name + "\n") << c.name;
  }

  NoteHome other;
  other.useWebdav(dav.url(), dav.user(), dav.pass());
  RunResult r = other.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const Case& c : cases) {
    if (!c.listable) continue;
    EXPECT_EQ(slurp(other.note(c.name + ".md")), c.name + "\n") << c.name;
  }

  // An edit in the second home reaches the server under the same name.
  other.scriptEditor("printf 'more\\n' >> \"$1\"\n");
  r = other.run({"odd/100% sure"});
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(settled("odd/100% sure.md", "odd/100% sure\nmore\n"), "odd/100% sure\nmore\n");
}

TEST_P(WebdavServers, ARenameOntoAnExistingNoteIsRefused) {
  EXPECT_TRUE(clean(write("f/a", "a\n")));
  EXPECT_TRUE(clean(write("f/b", "b\n")));

  RunResult r = home.run({"-r", "f/a", "f/b"});
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(settled("f/a.md", "a\n"), "a\n");
  EXPECT_EQ(settled("f/b.md", "b\n"), "b\n");
  EXPECT_EQ(slurp(home.note("f/a.md")), "a\n");
  EXPECT_EQ(slurp(home.note("f/b.md")), "b\n");
}

TEST_P(WebdavServers, AConflictBetweenTwoHomesKeepsBothEverywhere) {
  NoteHome other;
  other.useWebdav(dav.url(), dav.user(), dav.pass());
  EXPECT_TRUE(clean(write("deep/er/shared", "one\n")));
  EXPECT_TRUE(clean(other.run({"-s"})));
  ASSERT_EQ(slurp(other.note("deep/er/shared.md")), "one\n");

  // Changed here and there before either side heard of the other.
  EXPECT_TRUE(clean(write("deep/er/shared", "two from here\n")));
  writeFile(other.note("deep/er/shared.md"), "two from there\n");
  RunResult r = other.run({"-s"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(contains(r.err, "conflict")) << r.err;
  EXPECT_EQ(slurp(other.note("deep/er/shared.md")), "two from here\n");

  // The copy that holds the other side's bytes is on the server and arrives here.
  r = home.run({"-s"});
  EXPECT_TRUE(clean(r));
  std::vector<std::string> files;
  listFiles(home.note("deep/er"), "", files);
  std::vector<std::string> copies;
  for (const std::string& f : files)
    if (f != "shared.md" && slurp(home.note("deep/er/" + f)) == "two from there\n") copies.push_back(f);
  EXPECT_EQ(copies.size(), 1u) << ::testing::PrintToString(files);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WebdavServers,
                         ::testing::Values(DavKind::Rclone, DavKind::Nginx, DavKind::Lighttpd, DavKind::Sabre,
                                           DavKind::Chezdav),
                         [](const ::testing::TestParamInfo<DavKind>& info) { return kindName(info.param); });

}  // namespace
}  // namespace jt::test
