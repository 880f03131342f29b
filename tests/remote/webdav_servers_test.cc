// The note commands end to end against each real WebDAV server the fixture
// can run. The servers disagree on much (see support/webdav_server.h), so the
// same story is told to every one of them and must end the same way.

#include <dirent.h>

#include <algorithm>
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

/// A run that succeeded: exit status 0 and nothing on stderr.
::testing::AssertionResult clean(const RunResult& r) {
  if (r.status == 0 && r.err.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exit " << r.status << ", stderr: " << r.err << "\nstdout: " << r.out;
}

TEST_P(WebdavServers, NewNotesAtTheTopAndThreeFoldersDeep) {
  RunResult r = write("top", "at the top\n");
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(slurp(remote("top.md")), "at the top\n");

  r = write("a/b/c/note", "three folders down\n");
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(slurp(remote("a/b/c/note.md")), "three folders down\n");
  EXPECT_EQ(slurp(home.note("a/b/c/note.md")), "three folders down\n");
}

TEST_P(WebdavServers, EditsOfAnExistingNoteReachTheServer) {
  // Put there by another device: downloaded first, then edited.
  writeFile(remote("ideas.md"), "first\n");
  home.scriptEditor("printf 'second\\n' >> \"$1\"\n");
  RunResult r = home.run({"ideas"});
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(slurp(remote("ideas.md")), "first\nsecond\n");

  // Known on both sides now, as after any earlier edit.
  home.scriptEditor("printf 'third\\n' >> \"$1\"\n");
  r = home.run({"ideas"});
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(slurp(remote("ideas.md")), "first\nsecond\nthird\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "first\nsecond\nthird\n");
}

TEST_P(WebdavServers, ANameWithABlankAndAccentedLetters) {
  RunResult r = write("trips/" + kSouth, "sud\n");
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(slurp(remote("trips/" + kSouth + ".md")), "sud\n");

  home.scriptEditor("printf 'encore\\n' >> \"$1\"\n");
  r = home.run({"trips/" + kSouth + ".md"});
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(slurp(remote("trips/" + kSouth + ".md")), "sud\nencore\n");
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
  EXPECT_EQ(slurp(remote("trips/nimes.md")), "lyon\n");
  EXPECT_EQ(slurp(remote("trips/lyon.md")), "<missing>");
  EXPECT_EQ(slurp(home.note("trips/nimes.md")), "lyon\n");
  EXPECT_EQ(slurp(home.note("trips/lyon.md")), "<missing>");

  r = home.run({"-r", "trips/nimes", "archive/2024/nimes"});
  EXPECT_TRUE(clean(r));
  EXPECT_EQ(slurp(remote("archive/2024/nimes.md")), "lyon\n");
  EXPECT_EQ(slurp(remote("trips/nimes.md")), "<missing>");
  EXPECT_EQ(slurp(home.note("archive/2024/nimes.md")), "lyon\n");
  EXPECT_EQ(slurp(home.note("trips/nimes.md")), "<missing>");
}

TEST_P(WebdavServers, DeletesOnBothSides) {
  for (const std::string& name : {std::string("a/b/c/gone"), kSouth}) {
    EXPECT_TRUE(clean(write(name, "bye\n")));
    ASSERT_EQ(slurp(remote(name + ".md")), "bye\n") << name;

    RunResult r = home.run({"-d", name}, "y\n");
    EXPECT_TRUE(clean(r));
    EXPECT_EQ(slurp(remote(name + ".md")), "<missing>") << name;
    EXPECT_EQ(slurp(home.note(name + ".md")), "<missing>") << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WebdavServers,
                         ::testing::Values(DavKind::Rclone, DavKind::Nginx, DavKind::Lighttpd),
                         [](const ::testing::TestParamInfo<DavKind>& info) { return kindName(info.param); });

}  // namespace
}  // namespace jt::test
