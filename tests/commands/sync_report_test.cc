// What jt -s says: the dry run, the downloads, the way out of a wiped
// remote, the local files it passes over, and records made against another
// address of the remote. End to end, on both kinds of remote.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_github.h"
#include "support/note_home.h"
#include "support/shared_remote.h"
#include "support/webdav_server.h"

namespace jt::test {
namespace {

/// Every regular file below `dir` (dot-files, the state, the lock and the
/// trash included), by path relative to it.
std::map<std::string, std::string> everyFileBelow(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), dir).string()] = slurp(e.path().string());
  return out;
}

class SyncSays : public ::testing::TestWithParam<RemoteKind> {
 protected:
  void SetUp() override {
    remote.connect(a);
    remote.connect(b);
    a.scriptEditor("exit 0\n");
    b.scriptEditor("exit 0\n");
  }

  bool github() const { return GetParam() == RemoteKind::GitHub; }
  std::string header() const { return github() ? "Syncing paths... [GITHUB]" : "Syncing paths... [KOOFR]"; }

  /// The lines between the first and the last, in any order (the listing's
  /// order is the server's), and the last.
  void expectLines(const RunResult& r, const std::set<std::string>& between, const std::string& last) {
    test::expectSyncLines(r, header(), between, last);
  }


  /// Both machines hold these notes, synced with versions that are proof
  /// (a WebDAV version seen in the second of its write is fetched again).
  void seed(const std::map<std::string, std::string>& notes) {
    for (const auto& [name, content] : notes) remote.put(name, content);
    for (NoteHome* home : {&a, &b}) ASSERT_EQ(home->run({"-s"}).status, 0);
    if (!github()) {
      ::usleep(1100 * 1000);
      for (NoteHome* home : {&a, &b}) ASSERT_EQ(home->run({"-s"}).status, 0);
    }
    for (NoteHome* home : {&a, &b}) ASSERT_EQ(notesIn(home->notesDir()), notes);
  }

  /// Non-GET requests the fake GitHub received since the last call (0 on WebDAV).
  int githubWrites() {
    if (!remote.github()) return 0;
    int n = 0;
    for (const RecordedRequest& q : remote.github()->requests()) n += q.method != "GET";
    remote.github()->clearRequests();
    return n;
  }

  std::string trash(const NoteHome& home) const { return home.note(".jt-trash"); }

  SharedRemote remote{GetParam()};
  NoteHome a, b;
};

// Every kind of step a sync takes, told and not taken; the real sync then
// takes just those steps.
TEST_P(SyncSays, DryRunPrintsThePlanAndChangesNothing) {
  seed({{"keep.md", "keep\n"},
        {"pulled.md", "v1\n"},
        {"gone.md", "gone\n"},
        {"changed.md", "v1\n"},
        {"both.md", "v1\n"},
        {"restore.md", "restore\n"}});
  b.scriptEditor("printf 'B\\n' >> \"$1\"\n");
  ASSERT_EQ(b.run({"pulled"}).status, 0);
  ASSERT_EQ(b.run({"both"}).status, 0);
  ASSERT_EQ(b.run({"-d", "gone"}, "y\n").status, 0);
  remote.put("fresh.md", "fresh\n");
  writeFile(a.note("changed.md"), "changed here\n");
  writeFile(a.note("both.md"), "both, here\n");
  writeFile(a.note("new.md"), "new here\n");
  ::unlink(a.note("restore.md").c_str());
  // A day folder a real sync would prune.
  writeFile(a.note(".jt-trash/" + localDay(40) + "/old.md"), "old\n");
  githubWrites();

  const auto localBefore = everyFileBelow(a.notesDir());
  const auto remoteBefore = remote.files();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-s", "--dry-run"},
                                               std::vector<std::string>{"-s", "--force", "--dry-run"}}) {
    SCOPED_TRACE(args.back());
    RunResult r = a.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expectLines(r,
                {"Would upload: changed.md", "Would upload: new.md", "Would download: pulled.md",
                 "Would download: fresh.md", "Would remove here (deleted on the remote): gone.md",
                 "Would restore: restore.md (deleted here outside jt)",
                 // GitHub's listing names the bytes (a blob id); a WebDAV version does not.
                 github() ? "Would compare: both.md (changed on both sides)"
                          : "Would compare: both.md (changed here and maybe on the remote)"},
                "Dry run: nothing was changed.");
    EXPECT_EQ(everyFileBelow(a.notesDir()), localBefore);
    EXPECT_EQ(remote.files(), remoteBefore);
    EXPECT_EQ(githubWrites(), 0);
  }

  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("jt: conflict: both.md changed both here and on the remote")) << r.err;
  expectLines(r,
              {"Uploaded: changed.md", "Uploaded: new.md", "Downloaded: pulled.md", "Downloaded: fresh.md",
               "Removed here (deleted on the remote): gone.md (kept in " + trash(a) + "/" + localDay(0) + "/gone.md)",
               "Restored: restore.md (deleted here outside jt; jt -d restore deletes it everywhere)"},
              "Sync complete.");
  EXPECT_FALSE(std::filesystem::exists(a.note(".jt-trash/" + localDay(40))));
}

// A first sync into an empty folder counts; later downloads are named.
TEST_P(SyncSays, DownloadsAreNamedOrCountedOnAFirstSync) {
  for (int i = 0; i < 30; ++i) remote.put("n" + std::to_string(i) + ".md", "note " + std::to_string(i) + "\n");
  remote.put("trips/lyon.md", "lyon\n");
  RunResult r = a.run({"-s", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, header() + "\nWould download 31 notes.\nDry run: nothing was changed.\n");
  EXPECT_FALSE(std::filesystem::exists(a.note("n0.md")));

  r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, header() + "\nDownloaded 31 notes.\nSync complete.\n");
  EXPECT_EQ(notesIn(a.notesDir()), remote.files());

  // One note here already: each download has its line.
  writeFile(b.note("mine.md"), "mine\n");
  r = b.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::string> lines{"Uploaded: mine.md"};
  for (const auto& [name, content] : notesIn(a.notesDir())) lines.insert("Downloaded: " + name);
  expectLines(r, lines, "Sync complete.");

  // A change elsewhere comes down named; a note unchanged says nothing.
  b.scriptEditor("printf 'B\\n' >> \"$1\"\n");
  ASSERT_EQ(b.run({"trips/lyon"}).status, 0);
  r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  expectLines(r, {"Downloaded: trips/lyon.md", "Downloaded: mine.md"}, "Sync complete.");
  EXPECT_EQ(slurp(a.note("trips/lyon.md")), "lyon\nB\n");
}

// A wiped remote: the valve names both ways out, a dry run says what each
// would do, and --reupload puts back what the remote lacks without losing
// a text where the remote holds another.
TEST_P(SyncSays, ReuploadAfterAWipedRemoteKeepsEveryText) {
  std::map<std::string, std::string> notes;
  for (int i = 0; i < 8; ++i) notes["n" + std::to_string(i) + ".md"] = "note " + std::to_string(i) + "\n";
  seed(notes);
  for (const auto& [name, content] : notes) remote.remove(name);
  // Put back by hand as it was.
  remote.put("n0.md", "note 0\n");

  // Without history, a note put back beside the missing ones is what a
  // restored or replaced folder looks like: the stronger refusal.
  const std::string rewritten =
      "jt: the remote was rewritten since the last sync (8 of the 8 notes synced here changed or went missing there "
      "at once), so nothing was pulled, removed or uploaded; if it is meant to be so, jt -s --force syncs with it as "
      "it is now\n";
  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, github() ? "jt: the remote lacks 7 of the 8 notes synced here, so none was removed here (a wiped or "
                              "replaced remote looks like this); if they were deleted on purpose, jt -s --force moves "
                              "them into " + trash(a) + "; if not, jt -s --reupload uploads them again, keeping both "
                              "where the texts differ\n"
                            : rewritten);
  EXPECT_EQ(notesIn(a.notesDir()), notes);
  if (!github()) {
    // n0.md came down in the second of its write: once more, for a version that is proof.
    ::usleep(1100 * 1000);
    EXPECT_EQ(a.run({"-s"}).status, 1);
  }
  // And another note put back with another text: a change on the remote, as
  // far as the records here can tell.
  remote.put("n1.md", "another text\n");
  githubWrites();

  const auto localBefore = everyFileBelow(a.notesDir());
  const auto remoteBefore = remote.files();
  std::set<std::string> removals{"Would download: n1.md"};
  for (int i = 2; i < 8; ++i) removals.insert("Would remove here (deleted on the remote): n" + std::to_string(i) + ".md");
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> lines;
  };
  std::set<std::string> forced = removals;
  // The refusal recorded nothing, so n0.md's new version is a change there.
  if (!github()) forced.insert("Would download: n0.md");
  forced.insert("With --force: the remote lacks 6 of the 8 notes synced here (a wiped or replaced remote looks like "
                "this), and those unchanged here would be moved into " + trash(a));
  std::set<std::string> reuploads;
  for (int i = 2; i < 8; ++i) reuploads.insert("Would upload: n" + std::to_string(i) + ".md");
  reuploads.insert("Would compare: n1.md (on both sides, never synced from here)");
  // GitHub's listing shows n0.md's bytes are those here: recorded without a word.
  if (!github()) reuploads.insert("Would compare: n0.md (on both sides, never synced from here)");
  const Case cases[] = {
      {{"-s", "--dry-run"},
       {"Would download: n1.md",
        "Would remove nothing here: the remote lacks 6 of the 8 notes synced here (a wiped or replaced remote looks "
        "like this); jt -s --force would move them into " + trash(a) + ", jt -s --reupload would upload them again"}},
      {{"-s", "--dry-run", "--force"}, forced},
      {{"-s", "--reupload", "--dry-run"}, reuploads},
  };
  for (const Case& c : cases) {
    std::string traced;
    for (const std::string& arg : c.args) traced += " " + arg;
    SCOPED_TRACE(traced);
    r = a.run(c.args);
    EXPECT_EQ(everyFileBelow(a.notesDir()), localBefore);
    EXPECT_EQ(remote.files(), remoteBefore);
    EXPECT_EQ(githubWrites(), 0);
    // Without --force or --reupload, a dry run meets the same refusal.
    if (!github() && c.args == std::vector<std::string>{"-s", "--dry-run"}) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, rewritten);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expectLines(r, c.lines, "Dry run: nothing was changed.");
    EXPECT_EQ(everyFileBelow(a.notesDir()), localBefore);
    EXPECT_EQ(remote.files(), remoteBefore);
    EXPECT_EQ(githubWrites(), 0);
  }

  r = a.run({"-s", "--reupload"});
  EXPECT_EQ(r.status, 1);
  std::set<std::string> uploaded;
  for (int i = 2; i < 8; ++i) uploaded.insert("Uploaded: n" + std::to_string(i) + ".md");
  expectLines(r, uploaded, "Sync complete.");
  EXPECT_TRUE(r.err.starts_with("jt: conflict: n1.md")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // Both texts of n1 are on both sides; every other note is back on the remote.
  std::map<std::string, std::string> here = notesIn(a.notesDir());
  EXPECT_EQ(here, remote.files());
  EXPECT_EQ(here["n1.md"], "another text\n");
  std::string copy;
  for (const auto& [name, content] : here)
    if (isConflictCopy(name, "n1")) copy = name;
  ASSERT_NE(copy, "") << r.err;
  EXPECT_EQ(here[copy], "note 1\n");
  for (int i = 2; i < 8; ++i) EXPECT_EQ(remote.file("n" + std::to_string(i) + ".md"), "note " + std::to_string(i) + "\n");

  r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, header() + "\nSync complete.\n");
  EXPECT_EQ(r.err, "");
}

// jt_URL (or GIT_API) written as another address of the same server: the
// records made against the old one are said to tell nothing, the notes
// they cover are compared, and no text is lost or taken for a remote change.
TEST_P(SyncSays, RecordsOfAnotherAddressAreComparedNotTrusted) {
  seed({{"same.md", "same\n"}, {"edited.md", "v1\n"}, {"elsewhere.md", "v1\n"}});
  writeFile(a.note("edited.md"), "edited here\n");
  b.scriptEditor("printf 'B\\n' >> \"$1\"\n");
  ASSERT_EQ(b.run({"elsewhere"}).status, 0);
  std::string conf = slurp(a.note("jt.conf"));
  const std::string oldHost = "127.0.0.1";
  const size_t at = conf.find(oldHost);
  ASSERT_NE(at, std::string::npos) << conf;
  conf.replace(at, oldHost.size(), "localhost");
  writePrivateFile(a.note("jt.conf"), conf);

  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> errors = linesOf(r.err);
  ASSERT_EQ(errors.size(), 3u) << r.err;
  EXPECT_TRUE(errors[0].starts_with("jt: warning: the records of these notes here were made against another address "
                                    "(http://127.0.0.1:"))
      << r.err;
  EXPECT_TRUE(contains(errors[0], "), perhaps of this remote, so jt could not tell what changed since; the 3 not synced "
                                  "with this address are compared: equal ones are recorded, different ones kept both"))
      << r.err;
  EXPECT_FALSE(contains(r.err, remote.github() ? remote.github()->token() : remote.webdav()->pass())) << r.err;
  EXPECT_EQ(std::set<std::string>(errors.begin() + 1, errors.end()).size(), 2u);
  EXPECT_TRUE(contains(r.err, "jt: conflict: edited.md ")) << r.err;
  EXPECT_TRUE(contains(r.err, "jt: conflict: elsewhere.md ")) << r.err;
  expectLines(r, {}, "Sync complete.");
  // Every text is on both sides: the remote versions under the names, ours in the copies.
  std::map<std::string, std::string> here = notesIn(a.notesDir());
  EXPECT_EQ(here, remote.files());
  EXPECT_EQ(here["same.md"], "same\n");
  EXPECT_EQ(here["edited.md"], "v1\n");
  EXPECT_EQ(here["elsewhere.md"], "v1\nB\n");
  std::multiset<std::string> texts;
  for (const auto& [name, content] : here) texts.insert(content);
  EXPECT_EQ(texts, (std::multiset<std::string>{"same\n", "v1\n", "edited here\n", "v1\nB\n", "v1\n"}));

  // Recorded against this address now: nothing more to say.
  r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header() + "\nSync complete.\n");
}

// Records of another remote say nothing about this one unless they are of
// the same kind and cover most of its notes.
TEST(SyncOtherAddress, OnlyRecordsOfTheSameKindCoveringMostNotesAreWarnedAbout) {
  struct Case {
    std::string section;  ///< the other remote's identity
    int recorded;         ///< its records: n0.md and on
    bool warned;
  };
  const Case cases[] = {
      {"github http://localhost:1/repos/octo/notes/contents", 4, true},
      {"github http://localhost:1/repos/octo/notes/contents", 10, false},  // 4 of its 10 names listed
      {"webdav alice http://127.0.0.1:1/dav/notes", 4, false},             // another kind of remote
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section + " " + std::to_string(c.recorded));
    FakeGitHub gh;
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    std::string state = "jt sync state 1\nremote ";
    for (char ch : c.section) state += ch == ' ' ? std::string("%20") : std::string(1, ch);
    state += "\n";
    for (int i = 0; i < c.recorded; ++i)
      state += "note n" + std::to_string(i) + ".md v ce013625030ba8dba906f756967f9e9ca394464a\n";
    writePrivateFile(home.note(".jt-state"), state);
    for (int i = 0; i < 4; ++i) gh.putFile("n" + std::to_string(i) + ".md", "note\n");
    // Here too, but for one: the notes the records leave in doubt.
    for (int i = 1; i < 4; ++i) writeFile(home.note("n" + std::to_string(i) + ".md"), "note\n");
    RunResult r = home.run({"-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contains(r.err, "jt: warning: the records of these notes here were made against another address "
                              "(http://localhost:1/repos/octo/notes/contents), perhaps of this remote, so jt could "
                              "not tell what changed since; the 3 not synced with this address are compared"),
              c.warned)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.warned ? 1 : 0) << r.err;
    EXPECT_EQ(notesIn(home.notesDir()).size(), 4u);
    // The other remote's records are kept as they were.
    EXPECT_TRUE(contains(slurp(home.note(".jt-state")), "note n0.md v ce01")) << slurp(home.note(".jt-state"));
  }
}

INSTANTIATE_TEST_SUITE_P(Remotes, SyncSays, ::testing::Values(RemoteKind::GitHub, RemoteKind::Webdav),
                         [](const auto& info) { return kindName(info.param); });

// Local files that look meant as notes but are not one are named; names
// that another system would take for one file are warned about once.
TEST(SyncNames, SkippedFilesAndNamesOneFileElsewhereAreWarnedAbout) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  const std::string nfc = "Caf\xC3\xA9.md", nfd = "Cafe\xCC\x81.md";
  for (const std::string& name : {std::string("X.MD"), std::string("trips/Y.Md"), std::string("a..b.md"),
                                  std::string("ideas.md"), std::string("Ideas.md"), nfc, nfd,
                                  std::string("\xC3\x89T\xC3\x89.md"), std::string("\xC3\xA9t\xC3\xA9.md"),
                                  std::string("\xC3\x86r\xC3\xB8.md"), std::string("\xC3\xA6r\xC3\xB8.md"),
                                  std::string("resume.md"), std::string("r\xC3\xA9sum\xC3\xA9.md"),
                                  std::string("readme.txt")})
    writeFile(home.note(name), name + "\n");
  gh.putFile("Notes.md", "remote\n");
  writeFile(home.note("notes.md"), "local\n");

  RunResult r = home.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> warnings = linesOf(r.err);
  const std::string oneFile = " differ only in case: on a case-insensitive system they would be one file";
  EXPECT_EQ(std::set<std::string>(warnings.begin(), warnings.end()),
            (std::set<std::string>{
                "jt: warning: skipped the local file X.MD: notes end in .md",
                "jt: warning: skipped the local file trips/Y.Md: notes end in .md",
                "jt: warning: skipped the local file a..b.md: a name may not hold \"..\"",
                "jt: warning: ideas.md and Ideas.md" + oneFile,
                "jt: warning: notes.md and Notes.md" + oneFile,
                "jt: warning: \xC3\xA9t\xC3\xA9.md and \xC3\x89T\xC3\x89.md" + oneFile,
                "jt: warning: \xC3\xA6r\xC3\xB8.md and \xC3\x86r\xC3\xB8.md" + oneFile,
                "jt: warning: " + nfc + " and " + nfd +
                    " differ only in Unicode normalisation: on a system that normalises names they would be one file",
            }))
      << r.err;
  EXPECT_EQ(warnings.size(), 8u) << r.err;
  // Passed over, not lost: the skipped files stay and never go up; the notes do.
  EXPECT_EQ(slurp(home.note("X.MD")), "X.MD\n");
  for (const char* skipped : {"X.MD", "trips/Y.Md", "a..b.md", "readme.txt"}) EXPECT_FALSE(gh.file(skipped)) << skipped;
  for (const std::string& note : {std::string("ideas.md"), std::string("Ideas.md"), nfc, nfd})
    EXPECT_EQ(gh.file(note), note + "\n") << note;
}

}  // namespace
}  // namespace jt::test
