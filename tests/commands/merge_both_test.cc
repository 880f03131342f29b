// Two machines edit one note before either sees the other's edit. Edits that
// touch no common or adjacent lines are merged, here and on the remote, with
// one line on standard output; anything else keeps both versions. Whichever
// it is, no line either side wrote may be lost.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.h"
#include "store/bases.h"
#include "support/build_paths.h"
#include "support/note_home.h"
#include "support/run_program.h"
#include "support/scoped.h"
#include "support/shared_remote.h"
#include "support/temp_dir.h"

namespace jt {
namespace {

using test::contains;
using test::NoteHome;
using test::RemoteKind;
using test::RunResult;
using test::slurp;
using test::writeFile;

struct MergeCase {
  std::string what;
  std::string base, local, remote;
  std::optional<std::string> merged;  ///< nothing: both versions are kept
};

const std::string kText = "title\n\none\ntwo\nthree\n\nfour\nfive\nsix\n\nlast line\n";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::vector<MergeCase> mergeCases() {
  const std::string big = std::string(5u << 20, 'x') + "\n" + kText;
  const std::string binary = std::string("bin\0ary\n", 8) + kText;
  return {
      {"additions at both ends", kText, "new first\n" + kText, kText + "new last\n", "new first\n" + kText + "new last\n"},
      {"edits of distant lines", kText, replaced(kText, "title", "TITLE"), replaced(kText, "last line", "last line!"),
       replaced(replaced(kText, "title", "TITLE"), "last line", "last line!")},
      {"edits of adjacent lines", kText, replaced(kText, "two", "TWO"), replaced(kText, "three", "THREE"), std::nullopt},
      {"edits of the same line", kText, replaced(kText, "two", "two here"), replaced(kText, "two", "two there"),
       std::nullopt},
      {"a paragraph deleted, another edited", kText, replaced(kText, "one\ntwo\nthree\n\n", ""),
       replaced(kText, "five", "FIVE"), replaced(replaced(kText, "one\ntwo\nthree\n\n", ""), "five", "FIVE")},
      {"the same change on both sides, and one more each", kText,
       replaced(replaced(kText, "four", "FOUR"), "title", "TITLE"),
       replaced(replaced(kText, "four", "FOUR"), "last line", "LAST"),
       replaced(replaced(replaced(kText, "four", "FOUR"), "title", "TITLE"), "last line", "LAST")},
      {"CRLF line ends", crlf(kText), crlf("new first\n" + kText), crlf(replaced(kText, "six", "SIX")),
       crlf(replaced("new first\n" + kText, "six", "SIX"))},
      {"no last line end", kText + "tail", replaced(kText, "title", "TITLE") + "tail", kText + "tail!",
       replaced(kText, "title", "TITLE") + "tail!"},
      {"a binary note", binary, replaced(binary, "title", "TITLE"), replaced(binary, "last line", "LAST"),
       std::nullopt},
      {"a note over the size a merge takes", big, replaced(big, "title", "TITLE"), replaced(big, "last line", "LAST"),
       std::nullopt},
  };
}

/// The lines of `text`, line ends left out.
std::multiset<std::string> textLines(const std::string& text) {
  std::multiset<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.insert(line);
  }
  return out;
}

/// Every line `side` has that `base` lacks is in `result`.
::testing::AssertionResult keepsAddedLines(const std::string& base, const std::string& side, const std::string& result) {
  std::multiset<std::string> before = textLines(base), have = textLines(result);
  for (const std::string& line : textLines(side))
    if (before.count(line) == 0 && have.count(line) == 0)
      return ::testing::AssertionFailure() << "lost line: " << line.substr(0, 80);
  return ::testing::AssertionSuccess();
}

class MergeMachines : public ::testing::Test {
 protected:
  explicit MergeMachines(RemoteKind kind, test::DavKind dav = test::DavKind::Rclone) : remote(kind, dav) {}
  void SetUp() override {
    remote.connect(a);
    remote.connect(b);
    a.scriptEditor("exit 0\n");
    b.scriptEditor("exit 0\n");
  }

  /// Both machines hold `note` with `text`, synced.
  void share(const std::string& note, const std::string& text) {
    remote.put(note, text);
    ASSERT_EQ(a.run({"-s"}).status, 0);
    ASSERT_EQ(b.run({"-s"}).status, 0);
  }

  /// B saves `text` as the note in its editor; jt uploads it.
  void editOnB(const std::string& note, const std::string& text) {
    const std::string file = b.home() + "/next-text";
    writeFile(file, text);
    b.scriptEditor("cat '" + file + "' > \"$1\"\n");
    RunResult r = b.run({note.substr(0, note.size() - 3)});
    b.scriptEditor("exit 0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(remote.file(note), text);
  }

  /// The base text `home` keeps for `text`, read as jt reads it.
  static std::optional<std::string> baseOf(const NoteHome& home, const std::string& text) {
    test::Scoped<std::string> dir(notesDir, home.notesDir());
    return readBase(test::FakeGitHub::blobSha(text));
  }

  std::vector<std::string> copiesOf(const std::string& note) {
    std::vector<std::string> out;
    for (const auto& [name, content] : remote.files())
      if (test::isConflictCopy(name, note.substr(0, note.size() - 3))) out.push_back(name);
    return out;
  }

  /// The note was merged: the merged text here and on the remote, no copy,
  /// the text it replaced here kept in the trash, the merged text the base.
  void expectMerged(const std::string& note, const MergeCase& c, const RunResult& r, bool sync) {
    const std::string line = "Merged: " + note + " (changes from here and from the remote)\n";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (sync) {
      EXPECT_TRUE(contains(r.out, "\n" + line) && r.out.ends_with("\nSync complete.\n")) << r.out;
    } else {
      EXPECT_EQ(r.out, line);
    }
    EXPECT_EQ(slurp(a.note(note)), *c.merged);
    EXPECT_EQ(remote.file(note), *c.merged);
    EXPECT_TRUE(copiesOf(note).empty());
    bool kept = false;
    for (const auto& [name, content] : test::trashFiles(a.notesDir())) kept = kept || content == c.local;
    EXPECT_TRUE(kept) << "the local text is not in the trash";
    EXPECT_EQ(baseOf(a, *c.merged), *c.merged);
  }

  /// Both versions were kept: the remote one under the note's name, this
  /// machine's as a conflict copy, here and on the remote.
  void expectBothKept(const std::string& note, const MergeCase& c, const RunResult& r) {
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "jt: conflict: " + note + " changed both here and on the remote; ")) << r.err;
    EXPECT_FALSE(contains(r.out, "Merged")) << r.out;
    std::vector<std::string> copies = copiesOf(note);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(remote.file(note), c.remote);
    EXPECT_EQ(remote.file(copies[0]), c.local);
    EXPECT_EQ(slurp(a.note(note)), c.remote);
    EXPECT_EQ(slurp(a.note(copies[0])), c.local);
  }

  test::SharedRemote remote;
  NoteHome a, b;
};

class MergedEdits : public MergeMachines, public ::testing::WithParamInterface<RemoteKind> {
 protected:
  MergedEdits() : MergeMachines(GetParam()) {}
};

/// WebDAV servers whose versions cannot always tell two writes apart.
class MergedEditsOnOddServers : public MergeMachines, public ::testing::WithParamInterface<test::DavKind> {
 protected:
  MergedEditsOnOddServers() : MergeMachines(RemoteKind::Webdav, GetParam()) {}
};

/// What only the fake GitHub can do: change a note between two requests.
class MergedEditsOnGitHub : public MergeMachines {
 protected:
  MergedEditsOnGitHub() : MergeMachines(RemoteKind::GitHub) {}
};

TEST_P(MergedEdits, EditsThatDoNotTouchAreMergedAndTheRestKeptBoth) {
  int round = 0;
  for (const MergeCase& c : mergeCases()) {
    // Met by a sync, and by an edit before its editor opens.
    for (bool sync : {true, false}) {
      const std::string note = "n" + std::to_string(++round) + ".md";
      SCOPED_TRACE(c.what + (sync ? " (jt -s)" : " (jt NOTE)"));
      share(note, c.base);
      editOnB(note, c.remote);
      writeFile(a.note(note), c.local);  // changed here, outside jt
      RunResult r = a.run({sync ? "-s" : note.substr(0, note.size() - 3)});
      if (c.merged) {
        expectMerged(note, c, r, sync);
        EXPECT_TRUE(keepsAddedLines(c.base, c.local, *c.merged));
        EXPECT_TRUE(keepsAddedLines(c.base, c.remote, *c.merged));
      } else {
        expectBothKept(note, c, r);
      }
      // Settled: the next runs on both machines have nothing to do.
      r = a.run({"-s"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(contains(r.out, "Uploaded") || contains(r.out, "Merged")) << r.out;
      r = b.run({"-s"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(slurp(b.note(note)), c.merged.value_or(c.remote));
    }
  }
  // jt's own folders never reach the remote.
  for (const auto& [name, content] : remote.files()) EXPECT_FALSE(name.starts_with(".jt")) << name;
}

// The same text written on both sides is no conflict, and needs no merge.
TEST_P(MergedEdits, TheSameTextOnBothSidesIsRecorded) {
  share("same.md", kText);
  editOnB("same.md", kText + "both\n");
  writeFile(a.note("same.md"), kText + "both\n");
  RunResult r = a.run({"same"});
  EXPECT_TRUE(test::clean(r)) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(remote.file("same.md"), kText + "both\n");
  EXPECT_TRUE(copiesOf("same.md").empty());
}

// A merge keeps the base for the next one: two more rounds of edits apart
// merge as the first did, each against the text the last one made.
TEST_P(MergedEdits, EachMergeIsTheBaseOfTheNext) {
  share("ideas.md", kText);
  std::string text = kText;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string theirs = text + "remote " + std::to_string(i) + "\n";
    editOnB("ideas.md", theirs);
    writeFile(a.note("ideas.md"), "here " + std::to_string(i) + "\n" + text);
    RunResult r = a.run({"-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    text = "here " + std::to_string(i) + "\n" + theirs;
    EXPECT_EQ(remote.file("ideas.md"), text);
    ASSERT_EQ(b.run({"-s"}).status, 0);
  }
  // Only the base that a record names is kept.
  EXPECT_EQ(baseOf(a, text), text);
  EXPECT_EQ(baseOf(a, kText), std::nullopt);
  uintmax_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(a.note(".jt-base"))) kept += entry.file_size();
  EXPECT_LT(kept, text.size() + 64);
}

// B uploads an edit while A's editor has the note open: A's upload is
// refused, and the two edits are merged once A's editor is closed.
TEST_P(MergedEdits, AnEditUploadedWhileTheEditorWasOpenIsMerged) {
  share("open.md", kText);
  const std::string bRun = "HOME='" + b.home() + "' EDITOR='" + b.script("b-editor", "printf 'B\\n' >> \"$1\"\n") +
                           "' '" + test::kJtBinary + "' open > /dev/null\n";
  a.scriptEditor(bRun + "sed -i 's/^title$/TITLE/' \"$1\"\n");
  RunResult r = a.run({"open"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Merged: open.md (changes from here and from the remote)\n");
  const std::string merged = replaced(kText, "title", "TITLE") + "B\n";
  EXPECT_EQ(remote.file("open.md"), merged);
  EXPECT_EQ(slurp(a.note("open.md")), merged);
  EXPECT_TRUE(copiesOf("open.md").empty());
  a.scriptEditor("exit 0\n");
  EXPECT_TRUE(test::clean(a.run({"open"})));
  EXPECT_EQ(remote.file("open.md"), merged);
}

// A state written before bases were kept has none: GitHub gives the base
// back by its blob id and the edits are merged; WebDAV keeps no old texts,
// so both versions are kept.
TEST_P(MergedEdits, AMissingBaseIsFetchedWhereTheRemoteKeepsIt) {
  const MergeCase c = mergeCases()[1];
  share("old.md", c.base);
  editOnB("old.md", c.remote);
  writeFile(a.note("old.md"), c.local);
  std::filesystem::remove_all(a.note(".jt-base"));
  RunResult r = a.run({"-s"});
  if (GetParam() == RemoteKind::GitHub) {
    expectMerged("old.md", c, r, true);
  } else {
    expectBothKept("old.md", c, r);
  }
}

// The remote changes again between the fetch and the upload of the merged
// text: the upload is refused, jt looks again and merges the newer text too.
TEST_F(MergedEditsOnGitHub, ARemoteChangedDuringTheMergeIsMergedToo) {
  share("race.md", kText);
  editOnB("race.md", kText + "B1\n");
  writeFile(a.note("race.md"), "A\n" + kText);
  test::FakeGitHub& gh = *remote.github();
  bool changed = false;
  gh.setOverride([&](const test::RecordedRequest& q) -> std::optional<test::Reply> {
    if (q.method == "PUT" && !changed) {
      changed = true;
      gh.putFile("race.md", kText + "B1\nB2\n");
    }
    return std::nullopt;
  });
  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(changed);
  EXPECT_TRUE(contains(r.out, "\nMerged: race.md (changes from here and from the remote)\n")) << r.out;
  EXPECT_EQ(remote.file("race.md"), "A\n" + kText + "B1\nB2\n");
  EXPECT_EQ(slurp(a.note("race.md")), "A\n" + kText + "B1\nB2\n");
  EXPECT_TRUE(copiesOf("race.md").empty());
}

// The merged text that cannot be uploaded stays here as a change against
// the remote version it was merged with: the next sync uploads it, guarded,
// and merges nothing twice.
TEST_F(MergedEditsOnGitHub, AMergeThatCannotBeUploadedIsUploadedNextTime) {
  share("kept.md", kText);
  editOnB("kept.md", kText + "theirs\n");
  writeFile(a.note("kept.md"), "mine\n" + kText);
  remote.github()->setOverride([](const test::RecordedRequest& q) -> std::optional<test::Reply> {
    if (q.method != "PUT") return std::nullopt;
    return test::Reply::json(403, R"({"message":"Resource not accessible by integration"})");
  });
  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("jt: merged the changes from here and from the remote into kept.md, but could not "
                                "upload it (")) << r.err;
  EXPECT_TRUE(r.err.ends_with("); the merged text is kept locally and the next jt -s uploads it\n"
                              "jt: 1 note could not be synced\n")) << r.err;
  EXPECT_FALSE(contains(r.out, "Merged:") || contains(r.out, "Sync complete.")) << r.out;
  const std::string merged = "mine\n" + kText + "theirs\n";
  EXPECT_EQ(slurp(a.note("kept.md")), merged);
  EXPECT_EQ(remote.file("kept.md"), kText + "theirs\n");

  remote.github()->setOverride(nullptr);
  r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\nUploaded: kept.md\n")) << r.out;
  EXPECT_EQ(remote.file("kept.md"), merged);
  EXPECT_EQ(slurp(a.note("kept.md")), merged);
  EXPECT_TRUE(copiesOf("kept.md").empty());
}

// A run killed at any step of a merge loses nothing: the merged text is in
// place here (the old one in the trash) before anything is sent, and the
// next run uploads what is left, guarded, or merges again.
TEST_P(MergedEdits, AKillAtAnyStepOfAMergeLosesNothing) {
  enum Left { Mine, Merged };
  struct Kill {
    std::string inject;
    Left here, there;  ///< what the kill leaves here and on the remote (else theirs)
  };
  const Kill kills[] = {
      {"link:when=1", Mine, Mine},        // keeping the local text in the trash
      {"rename:when=1", Mine, Mine},      // putting the merged text in place
      {"pwrite64:when=1", Merged, Mine},  // keeping the remote text as the base, before the upload
      {"pwrite64:when=2", Merged, Merged},  // keeping the merged text as the base, after it
  };
  int round = 0;
  for (const Kill& k : kills) {
    SCOPED_TRACE(k.inject);
    const std::string note = "k" + std::to_string(++round) + ".md";
    // Texts of their own in each round: a base kept already is not written again.
    const std::string base = note + "\n" + kText;
    const std::string mine = "mine\n" + base, theirs = base + "theirs\n", merged = "mine\n" + base + "theirs\n";
    share(note, base);
    editOnB(note, theirs);
    writeFile(a.note(note), mine);
    RunResult r = test::runProgram(
        {"strace", "-f", "-o", "/dev/null", "-e", "inject=" + k.inject + ":error=EIO:signal=SIGKILL", test::kJtBinary, "-s"},
        {.home = a.home()});
    EXPECT_NE(r.status, 0) << r.out << r.err;
    // Said only once the merged text is on the remote.
    EXPECT_EQ(contains(r.out, "Merged: " + note), k.there == Merged) << r.out;
    EXPECT_EQ(slurp(a.note(note)), k.here == Merged ? merged : mine) << "the kill came elsewhere";
    EXPECT_EQ(remote.file(note), k.there == Merged ? merged : theirs);
    // The next run finishes the merge, and says so when something was left.
    r = a.run({"-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contains(r.out, "\nMerged: " + note + " (changes from here and from the remote)\n"), k.there != Merged)
        << r.out;
    EXPECT_EQ(remote.file(note), merged);
    EXPECT_EQ(slurp(a.note(note)), merged);
    EXPECT_TRUE(copiesOf(note).empty());
    bool kept = false;
    for (const auto& [name, content] : test::trashFiles(a.notesDir())) kept = kept || content == mine;
    EXPECT_TRUE(kept);
  }
}

// nginx's ETag is a one-second time and a size, Apache's is weak for a
// second: the merged text still goes up guarded, by the bytes it was merged
// with, and the next edit on the other machine starts from it.
TEST_P(MergedEditsOnOddServers, EditsApartAreMergedAndTheNextEditStartsFromThem) {
  share("odd.md", kText);
  editOnB("odd.md", kText + "theirs\n");
  writeFile(a.note("odd.md"), "mine\n" + kText);
  RunResult r = a.run({"odd"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Merged: odd.md (changes from here and from the remote)\n");
  const std::string merged = "mine\n" + kText + "theirs\n";
  EXPECT_EQ(remote.file("odd.md"), merged);
  editOnB("odd.md", merged + "again\n");
  EXPECT_TRUE(test::clean(a.run({"-s"})));
  EXPECT_EQ(slurp(a.note("odd.md")), merged + "again\n");
}

INSTANTIATE_TEST_SUITE_P(Servers, MergedEditsOnOddServers,
                         ::testing::Values(test::DavKind::Nginx, test::DavKind::Apache),
                         [](const auto& info) { return std::string(test::kindName(info.param)); });

INSTANTIATE_TEST_SUITE_P(Remotes, MergedEdits, ::testing::Values(RemoteKind::GitHub, RemoteKind::Webdav),
                         [](const auto& info) { return test::kindName(info.param); });

}  // namespace
}  // namespace jt
