// The truth table, and the scenarios it exists for: two machines sharing one
// remote, crashes, signals and concurrent runs. Every saved text must still
// be somewhere on the remote (under its own name or a conflict name), and the
// user must have been told whenever both sides changed.

#include "commands/reconcile.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/setup.h"
#include "remote/http.h"
#include "support/scoped.h"
#include "support/text.h"
#include <nlohmann/json.hpp>
#include "support/note_home.h"
#include "support/run_program.h"
#include "support/shared_remote.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

namespace jt {
namespace {

TEST(Decide, OneTableForEveryCommand) {
  engine = "GITHUB";
  const NoteRecord base{"v1", "d1"};
  struct Case {
    std::string what;
    const NoteRecord* base;
    LocalNote local;
    RemoteSide remote;
    Step step;
  };
  const Case cases[] = {
      {"nowhere", &base, {false, "", ""}, {false, "", ""}, Step::Forget},
      {"only remote", nullptr, {false, "", ""}, {true, "v1", ""}, Step::Pull},
      {"removed here by hand", &base, {false, "", ""}, {true, "v1", ""}, Step::Pull},
      {"same bytes, never synced", nullptr, {true, "d2", ""}, {true, "v9", "d2"}, Step::Record},
      {"unchanged on both sides", &base, {true, "d1", ""}, {true, "v1", ""}, Step::Record},
      {"changed remotely", &base, {true, "d1", ""}, {true, "v2", ""}, Step::Pull},
      {"removed remotely", &base, {true, "d1", ""}, {false, "", ""}, Step::RemoveLocal},
      {"changed here", &base, {true, "d2", ""}, {true, "v1", ""}, Step::Upload},
      {"changed here, remote known by its bytes", &base, {true, "d2", ""}, {true, "v7", "d1"}, Step::Upload},
      {"changed here, removed remotely", &base, {true, "d2", ""}, {false, "", ""}, Step::UploadNew},
      {"written here, not on the remote", nullptr, {true, "d2", ""}, {false, "", ""}, Step::UploadNew},
      {"changed on both sides, remote bytes unknown", &base, {true, "d2", ""}, {true, "v2", ""}, Step::Compare},
      {"changed on both sides", &base, {true, "d2", ""}, {true, "v2", "d3"}, Step::Conflict},
      {"never synced, different", nullptr, {true, "d2", ""}, {true, "v2", "d3"}, Step::Conflict},
      {"unreadable here counts as changed", &base, {true, "", "denied"}, {true, "v2", ""}, Step::Compare},
  };
  for (const Case& c : cases) EXPECT_EQ(decide(c.base, c.local, c.remote), c.step) << c.what;
}

// A create whose answer was lost, then repeated, finds the note already there:
// that is the upload done, not a conflict.
// A remote without history is taken for rewritten when most recorded notes
// changed or went missing at once, some of them changed: bounds, and the
// versions that say nothing either way.
TEST(RewriteShown, MostNotesChangedAtOnceOnARemoteWithoutHistory) {
  test::Scoped<std::string> kind(engine, "KOOFR");
  auto tag = [](size_t i, const std::string& what) { return "\"" + what + std::to_string(i) + "\"\t"; };
  struct Case {
    std::string what;
    size_t recorded, changed, missing;
    std::string recordedMark;  ///< a third part of the recorded versions ("racy": from a write's answer)
    bool sameTags;             ///< the changed ones keep their tags (a record no listing could match)
    bool complete;
    std::optional<std::string> said;
  };
  const Case cases[] = {
      {"six of ten changed", 10, 6, 0, "", false, true, "6 of the 10 notes synced here changed or went missing there at once"},
      {"five of ten changed", 10, 5, 0, "", false, true, std::nullopt},
      {"six of twelve", 12, 6, 0, "", false, true, std::nullopt},
      {"six of eleven", 11, 6, 0, "", false, true, "6 of the 11 notes synced here changed or went missing there at once"},
      {"five of five", 5, 5, 0, "", false, true, std::nullopt},
      {"changed and missing", 10, 3, 3, "", false, true, "6 of the 10 notes synced here changed or went missing there at once"},
      {"missing alone is the removal's to say", 10, 0, 8, "", false, true, std::nullopt},
      {"missing from a partial listing", 10, 3, 3, "", false, false, std::nullopt},
      {"just written here, same tags", 10, 8, 0, "\tracy", true, true, std::nullopt},
      {"just written here, other tags", 10, 8, 0, "\tracy", false, true, "8 of the 10 notes synced here changed or went missing there at once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyncState state;
    Listing listing;
    listing.ok = c.complete;
    for (size_t i = 0; i < c.recorded; ++i) {
      std::string name = "n" + std::to_string(i) + ".md";
      bool changed = i < c.changed, missing = i >= c.changed && i < c.changed + c.missing;
      setRecord(state, name, {tag(i, "seen") + (changed ? c.recordedMark : ""), "d" + std::to_string(i)});
      if (missing) continue;
      std::string listed = changed && !c.sameTags ? tag(i, "new") : tag(i, "seen");
      listing.notes.push_back({name, listed + "Mon, 04 Jan 2027 10:00:00 GMT|5", ""});
    }
    EXPECT_EQ(rewriteShown(state, listing), c.said);
  }
  // Where the remote's history says, the counts do not.
  SyncState state;
  Listing listing;
  for (size_t i = 0; i < 10; ++i) {
    setRecord(state, "n" + std::to_string(i) + ".md", {tag(i, "seen"), "d"});
    listing.notes.push_back({"n" + std::to_string(i) + ".md", tag(i, "new"), ""});
  }
  listing.lineage = {Lineage::Kept, {}};
  EXPECT_EQ(rewriteShown(state, listing), std::nullopt);
  listing.lineage = {Lineage::Rewritten, "the branch main no longer holds the commit abc1234 of the last sync"};
  listing.notes.clear();
  EXPECT_EQ(rewriteShown(state, listing), listing.lineage.detail);
}

TEST(UploadNote, ARepeatAfterALostAnswerIsNotAConflict) {
  test::TempDir dir;
  test::FakeGitHub gh;
  test::Scoped<Config> settings(config, Config{.token = gh.token(), .api = gh.api()});
  test::Scoped<std::string> home(notesDir, dir.path());
  test::Scoped<std::string> kind(engine, "GITHUB");
  test::ScopedHttp http(30, 1);
  bool lost = false;
  gh.setOverride([&](const test::RecordedRequest& q) -> std::optional<test::Reply> {
    if (q.method != "PUT" || lost) return std::nullopt;
    lost = true;
    // Stored, but the answer never comes back whole.
    auto body = nlohmann::json::parse(q.body);
    gh.putFile("n.md", *base64Decode(body["content"].get<std::string>()));
    return test::Reply::json(502, R"({"message":"Bad Gateway"})");
  });
  test::writeFile(dir / "n.md", "mine\n");
  SyncState state;
  Uploaded up = uploadNote(state, "n.md", Expect{true, {}});
  EXPECT_EQ(up.result, Stored::Done) << up.detail;
  EXPECT_EQ(gh.file("n.md"), "mine\n");
  ASSERT_NE(findRecord(state, "n.md"), nullptr);
  EXPECT_EQ(findRecord(state, "n.md")->version, test::FakeGitHub::blobSha("mine\n"));
}

using test::contains;
using test::kindName;
using test::NoteHome;
using test::RemoteKind;
using test::RunResult;
using test::SharedRemote;
using test::slurp;
using test::writeFile;

class TwoMachines : public ::testing::TestWithParam<RemoteKind> {
 protected:
  void SetUp() override {
    remote.connect(a);
    remote.connect(b);
    a.scriptEditor("exit 0\n");
    b.scriptEditor("exit 0\n");
  }

  /// Runs `jt NOTE` on a machine with an editor that appends `text`.
  RunResult append(NoteHome& home, const std::string& note, const std::string& text) {
    home.scriptEditor("printf '%s' '" + text + "' >> \"$1\"\n");
    RunResult r = home.run({note});
    home.scriptEditor("exit 0\n");
    return r;
  }

  /// Both machines hold `note` with `text`, synced.
  void share(const std::string& note, const std::string& text) {
    remote.put(note + ".md", text);
    ASSERT_EQ(a.run({note}).status, 0);
    ASSERT_EQ(b.run({note}).status, 0);
  }

  /// True when some file on the remote holds `text`.
  bool onRemote(const std::string& text) {
    for (const auto& [name, content] : remote.files())
      if (content == text) return true;
    return false;
  }

  /// The names of the conflict copies of `stem` on the remote.
  std::vector<std::string> conflictCopies(const std::string& stem) {
    std::vector<std::string> out;
    for (const auto& [name, content] : remote.files())
      if (test::isConflictCopy(name, stem)) out.push_back(name);
    return out;
  }

  SharedRemote remote{GetParam()};
  NoteHome a, b;
};

TEST_P(TwoMachines, OfflineEditMeetsAnOnlineEditAndBothAreKept) {
  share("ideas", "v1\n");
  remote.goOffline();
  RunResult r = append(a, "ideas", "A offline\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "jt: could not upload ideas.md (")) << r.err;
  remote.goOnline();

  r = append(b, "ideas", "B online\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(remote.file("ideas.md"), "v1\nB online\n");

  // A comes back: its edit does not go over B's, and B's is not lost.
  r = a.run({"ideas"});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> copies = conflictCopies("ideas");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(r.err, "jt: conflict: ideas.md changed both here and on the remote; ideas.md now holds the remote "
                   "version and " + copies[0] + " holds yours\n");
  EXPECT_EQ(remote.file("ideas.md"), "v1\nB online\n");
  EXPECT_EQ(remote.file(copies[0]), "v1\nA offline\n");
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\nB online\n");
  EXPECT_EQ(slurp(a.note(copies[0])), "v1\nA offline\n");

  // Settled on both machines.
  EXPECT_EQ(a.run({"ideas"}).status, 0);
  r = b.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(b.note(copies[0])), "v1\nA offline\n");
}

TEST_P(TwoMachines, UploadWhileTheEditorIsOpenElsewhereIsNotOverwritten) {
  share("ideas", "v1\n");
  // While A's editor is open, B edits and uploads the same note.
  const std::string bRun = "HOME='" + b.home() + "' EDITOR='" + b.script("b-editor", "printf 'B\\n' >> \"$1\"\n") +
                           "' '" + test::kJtBinary + "' ideas\n";
  a.scriptEditor(bRun + "printf 'A\\n' >> \"$1\"\n");
  RunResult r = a.run({"ideas"});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> copies = conflictCopies("ideas");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(contains(r.err, "jt: conflict: ideas.md changed both here and on the remote")) << r.err;
  EXPECT_EQ(remote.file("ideas.md"), "v1\nB\n");
  EXPECT_EQ(remote.file(copies[0]), "v1\nA\n");
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\nB\n");
}

TEST_P(TwoMachines, UploadsFailingAtTheSameMomentAreBothKept) {
  // Written before any run starts: a script still open for writing in a
  // forked child cannot be executed.
  const std::string e1 = a.script("e1", "printf 'one here\\n' >> \"$1\"\n");
  const std::string e2 = a.script("e2", "printf 'two here\\n' >> \"$1\"\n");
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    share("one", "1\n");
    share("two", "2\n");
    remote.goOffline();
    // Two runs on one machine, each failing to upload its own note.
    auto first = std::async(std::launch::async, [&] {
      return a.run({"one"}, "", {.env = {{"EDITOR", e1}}});
    });
    RunResult second = a.run({"two"}, "", {.env = {{"EDITOR", e2}}});
    EXPECT_EQ(first.get().status, 1);
    EXPECT_EQ(second.status, 1);
    remote.goOnline();

    // A sync replaces neither edit: it uploads both.
    RunResult r = a.run({"-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Uploaded: one.md\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Uploaded: two.md\n")) << r.out;
    EXPECT_EQ(slurp(a.note("one.md")), "1\none here\n");
    EXPECT_EQ(slurp(a.note("two.md")), "2\ntwo here\n");
    EXPECT_EQ(remote.file("one.md"), "1\none here\n");
    EXPECT_EQ(remote.file("two.md"), "2\ntwo here\n");
    // Nothing left for the next run of each note.
    EXPECT_EQ(a.run({"one"}).status, 0);
    EXPECT_EQ(a.run({"two"}).status, 0);
    EXPECT_EQ(remote.file("one.md"), "1\none here\n");
  }
}

TEST_P(TwoMachines, SyncWhileANoteIsOpenLeavesItAlone) {
  share("ideas", "v1\n");
  // While A's editor has the note open, B changes it and A syncs.
  const std::string log = a.home() + "/sync.err";
  const std::string bRun = "HOME='" + b.home() + "' EDITOR='" + b.script("b-editor", "printf 'B\\n' >> \"$1\"\n") +
                           "' '" + test::kJtBinary + "' ideas\n";
  a.scriptEditor(bRun + "'" + std::string(test::kJtBinary) + "' -s 2> '" + log + "' > /dev/null\nprintf 'A\\n' >> \"$1\"\n");
  RunResult r = a.run({"ideas"});
  EXPECT_EQ(slurp(log), "jt: warning: kept local ideas.md: it is open in an editor\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "jt: conflict: ideas.md")) << r.err;
  EXPECT_TRUE(onRemote("v1\nB\n"));
  EXPECT_TRUE(onRemote("v1\nA\n"));
}

TEST_P(TwoMachines, EditSavedBeforeAHangupIsUploadedNextTime) {
  share("ideas", "v1\n");
  // The session drops right after the editor saved: jt dies before uploading.
  a.scriptEditor("printf 'A\\n' >> \"$1\"\nkill -HUP $PPID\nsleep 1\n");
  RunResult r = a.run({"ideas"});
  EXPECT_EQ(r.status, -1);
  a.scriptEditor("exit 0\n");
  EXPECT_EQ(remote.file("ideas.md"), "v1\n");

  // Nothing recorded the edit, yet no pull replaces it: the sync uploads it...
  r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(contains(r.out, "\nUploaded: ideas.md\n")) << r.out;
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\nA\n");
  EXPECT_EQ(remote.file("ideas.md"), "v1\nA\n");
  // ...and the next open finds nothing to do.
  r = a.run({"ideas"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(remote.file("ideas.md"), "v1\nA\n");
}

TEST_P(TwoMachines, InterruptDuringASlowUploadLosesNothing) {
  share("ideas", "v1\n");
  const std::string pidFile = a.home() + "/jt.pid";
  const std::string go = a.home() + "/go";
  // The editor saves, then waits until the network has been slowed down.
  a.scriptEditor("printf 'A\\n' >> \"$1\"\necho $PPID > '" + pidFile + "'\nwhile [ ! -e '" + go +
                 "' ]; do sleep 0.02; done\n");
  auto run = std::async(std::launch::async, [&] { return a.run({"ideas"}); });
  for (int i = 0; i < 500 && slurp(pidFile) == "<missing>"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  remote.proxy().delayUploads(3000);
  writeFile(go, "");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_EQ(::kill(std::stoi(slurp(pidFile)), SIGINT), 0);
  RunResult r = run.get();
  EXPECT_EQ(r.status, -1) << r.err;
  remote.proxy().delayUploads(0);
  a.scriptEditor("exit 0\n");

  // Whether or not the upload got through, the edit ends up on the remote
  // once, under its own name.
  r = a.run({"ideas"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(remote.file("ideas.md"), "v1\nA\n");
  EXPECT_TRUE(conflictCopies("ideas").empty());
}

TEST_P(TwoMachines, HandWrittenNoteIsUploadedNotRemoved) {
  writeFile(a.note("trips/hand.md"), "written by hand\n");
  RunResult r = a.run({"trips/hand"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(a.note("trips/hand.md")), "written by hand\n");
  EXPECT_EQ(remote.file("trips/hand.md"), "written by hand\n");
}

TEST_P(TwoMachines, NoteEditedByHandIsComparedBySync) {
  share("ideas", "v1\n");
  share("other", "o1\n");
  // Edited by hand here, unchanged remotely: uploaded.
  writeFile(a.note("other.md"), "o1 by hand\n");
  // Edited by hand here and by B: both kept.
  writeFile(a.note("ideas.md"), "v1 by hand\n");
  append(b, "ideas", "B\n");
  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "\nUploaded: other.md\n")) << r.out;
  EXPECT_TRUE(contains(r.err, "jt: conflict: ideas.md changed both here and on the remote")) << r.err;
  EXPECT_EQ(slurp(a.note("other.md")), "o1 by hand\n");
  EXPECT_EQ(remote.file("other.md"), "o1 by hand\n");
  EXPECT_TRUE(onRemote("v1\nB\n"));
  EXPECT_TRUE(onRemote("v1 by hand\n"));
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\nB\n");
}

TEST_P(TwoMachines, UnsentListOfAnOlderVersionIsHonoured) {
  // An older jt recorded these edits as not uploaded, and kept no other state.
  remote.put("kept.md", "remote, changed elsewhere\n");
  writeFile(a.note("kept.md"), "edit never uploaded\n");
  writeFile(a.note("gone.md"), "edit of a note removed remotely\n");
  writeFile(a.note(".jt-unsent"), "kept.md\ngone.md\n");
  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "jt: conflict: kept.md")) << r.err;
  EXPECT_TRUE(onRemote("remote, changed elsewhere\n"));
  EXPECT_TRUE(onRemote("edit never uploaded\n"));
  EXPECT_TRUE(contains(r.out, "\nUploaded: gone.md\n")) << r.out;
  EXPECT_EQ(remote.file("gone.md"), "edit of a note removed remotely\n");
  // Folded into the state: the old list is gone, the state is private.
  EXPECT_EQ(slurp(a.note(".jt-unsent")), "<missing>");
  struct stat st {};
  ASSERT_EQ(::stat(a.note(".jt-state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  r = a.run({"gone"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(remote.file("gone.md"), "edit of a note removed remotely\n");
}

TEST_P(TwoMachines, NoteRemovedElsewhereButChangedHereIsUploadedAgain) {
  share("ideas", "v1\n");
  remote.goOffline();
  append(a, "ideas", "A\n");
  remote.goOnline();
  remote.remove("ideas.md");
  RunResult r = a.run({"ideas"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(remote.file("ideas.md"), "v1\nA\n");
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\nA\n");
}

// A dropped connection costs one more try, not the note.
TEST_P(TwoMachines, ADroppedConnectionIsTriedAgain) {
  remote.put("ideas.md", "v1\n");
  remote.put("trips/lyon.md", "lyon\n");
  remote.proxy().dropConnections(1);
  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\n");
  EXPECT_EQ(slurp(a.note("trips/lyon.md")), "lyon\n");
  EXPECT_GE(remote.proxy().connections(), 2);
}

// A note open in an editor in another run is neither renamed onto, nor
// renamed away, nor deleted: the editor's later save would undo it or go
// over the moved text.
TEST_P(TwoMachines, ANoteOpenInAnEditorIsNeitherRenamedNorDeleted) {
  share("old", "old text\n");
  share("ideas", "ideas text\n");
  const std::string jt = std::string("'") + test::kJtBinary + "'";
  const std::string nested = a.home() + "/nested";
  struct Case {
    std::string open, command, out, err;
  };
  const Case cases[] = {
      {"new", jt + " -r old new", "", "jt: not renamed: new.md is open in an editor\n"},
      {"ideas", jt + " -r ideas other", "", "jt: not renamed: ideas.md is open in an editor\n"},
      // Refused before the question: its answer could not be carried out.
      {"ideas", "printf 'y\\n' | " + jt + " -d ideas", "", "jt: not deleted: ideas.md is open in an editor\n"},
  };
  std::string ideas = "ideas text\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    a.scriptEditor(c.command + " > '" + nested + ".out' 2> '" + nested + ".err'; echo $? > '" + nested +
                   ".status'\nprintf 'saved\\n' >> \"$1\"\n");
    RunResult r = a.run({c.open});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(nested + ".status"), "1\n");
    EXPECT_EQ(slurp(nested + ".out"), c.out);
    EXPECT_EQ(slurp(nested + ".err"), c.err);
    if (c.open == "ideas") ideas += "saved\n";
    // Every text where it was, the editor's save included.
    EXPECT_EQ(remote.file("old.md"), "old text\n");
    EXPECT_EQ(remote.file("ideas.md"), ideas);
    EXPECT_EQ(remote.file("other.md"), std::nullopt);
    EXPECT_EQ(slurp(a.note("old.md")), "old text\n");
  }
  EXPECT_EQ(remote.file("new.md"), "saved\n");
}

// A lock that cannot be had stops every command before it changes anything.
TEST_P(TwoMachines, ALockThatCannotBeOpenedStopsEveryCommand) {
  share("ideas", "v1\n");
  append(b, "ideas", "B\n");
  std::filesystem::remove(a.note(".jt-lock"));
  std::filesystem::create_directory(a.note(".jt-lock"));
  a.scriptEditor("printf 'A\\n' >> \"$1\"\n");
  const std::string editorRuns = a.editorLog();
  const std::string line = "jt: cannot use the lock file " + a.note(".jt-lock") + " (";
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const Case cases[] = {{{"ideas"}, ""}, {{"-s"}, ""}, {{"-d", "ideas"}, "y\n"}, {{"-r", "ideas", "x"}, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = a.run(c.args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(line)) << r.err;
    EXPECT_TRUE(r.err.ends_with("); nothing was changed\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(contains(r.out, "Deleted") || contains(r.out, "Renamed.")) << r.out;
    if (c.args[0] == "-s") {
      EXPECT_TRUE(r.out.ends_with("\nSync incomplete.\n")) << r.out;
    }
  }
  EXPECT_EQ(a.editorLog(), editorRuns);
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\n");
  EXPECT_EQ(remote.file("ideas.md"), "v1\nB\n");
  EXPECT_EQ(remote.file("x.md"), std::nullopt);
}

// A state this version cannot read is left as it is, and nothing is done.
TEST_P(TwoMachines, AStateWrittenByANewerVersionIsLeftAlone) {
  share("ideas", "v1\n");
  append(b, "ideas", "B\n");
  const std::string newer = "jt sync state 2\nremote something new\nnote ideas.md v9 d9 extra\n";
  writeFile(a.note(".jt-state"), newer);
  const std::string line = "jt: the sync state " + a.note(".jt-state") +
                           " was written by a newer jt (\"jt sync state 2\"); this jt leaves it alone and changed nothing\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"ideas"}, {"-s"}, {"-r", "ideas", "x"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = a.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, line);
  }
  EXPECT_EQ(slurp(a.note(".jt-state")), newer);
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\n");
  EXPECT_EQ(remote.file("ideas.md"), "v1\nB\n");
  EXPECT_EQ(remote.file("x.md"), std::nullopt);
}

// "Not found" from a repository that is gone, or from a notes folder that is
// gone, says nothing about one note: its only copy stays.
TEST_P(TwoMachines, ARepositoryOrFolderThatIsGoneRemovesNoLocalCopy) {
  share("ideas", "v1\n");
  if (GetParam() == RemoteKind::GitHub) {
    remote.github()->setOverride(
        [](const test::RecordedRequest&) { return test::Reply::json(404, R"({"message":"Not Found"})"); });
  } else {
    std::filesystem::remove_all(remote.webdav()->root() + "/notes");
  }
  RunResult r = a.run({"ideas"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("jt: did not remove the local copy of ideas.md: it is missing on the remote, but "))
      << r.err;
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\n");

  r = a.run({"-d", "ideas"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Delete 'ideas.md'? [y/N] ");
  EXPECT_TRUE(r.err.starts_with("jt: not deleted: could not delete ideas.md on the remote (")) << r.err;
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\n");

  // A sync neither removes the note nor sets it aside.
  r = a.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("jt: could not list the remote notes (")) << r.err;
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\n");
  EXPECT_FALSE(std::filesystem::exists(a.note(".jt-trash")));
}

// A note deleted elsewhere goes here too, and the user is told.
TEST_P(TwoMachines, ANoteDeletedElsewhereIsRemovedHereWithAWord) {
  share("ideas", "v1\n");
  share("other", "o1\n");
  remote.remove("ideas.md");
  RunResult r = a.run({"ideas"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string kept = a.note(".jt-trash/" + test::localDay(0) + "/ideas.md");
  EXPECT_EQ(r.err, "jt: warning: removed the local copy of ideas.md: it was deleted on the remote; its text is kept "
                   "in " + kept + "\n");
  EXPECT_EQ(slurp(a.note("ideas.md")), "<missing>");
  EXPECT_EQ(slurp(kept), "v1\n");
}

// A pull replaces only a copy that holds nothing new, and that copy's text
// is kept in the trash all the same: before the editor, and in a sync.
TEST_P(TwoMachines, APullKeepsTheTextItReplacesInTheTrash) {
  share("ideas", "v1\n");
  append(b, "ideas", "B\n");
  RunResult r = a.run({"ideas"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\nB\n");
  const std::string day = test::localDay(0);
  EXPECT_EQ(test::trashFiles(a.notesDir()), (std::map<std::string, std::string>{{day + "/ideas.md", "v1\n"}}));

  append(b, "ideas", "C\n");
  r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\nB\nC\n");
  EXPECT_EQ(test::trashFiles(a.notesDir()),
            (std::map<std::string, std::string>{{day + "/ideas.md", "v1\n"}, {day + "/ideas-2.md", "v1\nB\n"}}));
  // What the remote holds already replaces nothing, and keeps nothing twice.
  r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(a.run({"ideas"}).status, 0);
  EXPECT_EQ(test::trashFiles(a.notesDir()).size(), 2u);
}

// A pull killed after it kept the old text, before the download took the
// note's name: the note is as it was, and the next pull keeps nothing twice.
TEST_P(TwoMachines, APullKilledBeforeItsRenameKeepsTheOldTextOnce) {
  share("ideas", "v1\n");
  append(b, "ideas", "B\n");
  RunResult r = test::runProgram(
      {"strace", "-f", "-o", "/dev/null", "-e", "inject=rename:when=1:error=EIO:signal=SIGKILL", test::kJtBinary, "ideas"},
      {.home = a.home(), .env = {{"EDITOR", a.script("calm", "exit 0\n")}}});
  EXPECT_NE(r.status, 0) << r.err;
  const std::string kept = test::localDay(0) + "/ideas.md";
  ASSERT_EQ(test::trashFiles(a.notesDir()), (std::map<std::string, std::string>{{kept, "v1\n"}}))
      << "the kill came elsewhere: " << r.err;
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\n");
  r = a.run({"ideas"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\nB\n");
  EXPECT_EQ(test::trashFiles(a.notesDir()), (std::map<std::string, std::string>{{kept, "v1\n"}}));
}

// A note renamed or deleted on the remote while its editor was open here
// goes up again under its name, and the user hears of it.
TEST_P(TwoMachines, ANoteRenamedOrDeletedWhileOpenIsUploadedAgainWithAWord) {
  const std::string jt = "'" + std::string(test::kJtBinary) + "'";
  struct Case {
    std::string note, elsewhere;  ///< what B does while A's editor is open
    std::optional<std::string> renamedTo;
  };
  const Case cases[] = {
      {"ideas", "HOME='" + b.home() + "' " + jt + " -r ideas other", "other.md"},
      {"plans", "printf 'y\\n' | HOME='" + b.home() + "' " + jt + " -d plans", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elsewhere);
    share(c.note, "v1\n");
    a.scriptEditor(c.elsewhere + " > /dev/null\nprintf 'A\\n' >> \"$1\"\n");
    RunResult r = a.run({c.note});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "jt: warning: " + c.note + ".md was deleted or renamed on the remote while it was open here; it "
                     "was uploaded again\n");
    EXPECT_EQ(remote.file(c.note + ".md"), "v1\nA\n");
    if (c.renamedTo) {
      EXPECT_EQ(remote.file(*c.renamedTo), "v1\n");
    }
    // Settled: the next sync has nothing to say.
    a.scriptEditor("exit 0\n");
    r = a.run({"-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// "Deleted." means gone on both sides; anything less changes nothing.
TEST_P(TwoMachines, DeleteIsAllOrNothing) {
  share("synced", "s1\n");
  writeFile(a.note("unsynced.md"), "written here only\n");
  remote.goOffline();
  for (const std::string note : {"synced", "unsynced"}) {
    SCOPED_TRACE(note);
    RunResult r = a.run({"-d", note}, "y\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Delete '" + note + ".md'? [y/N] ");
    EXPECT_TRUE(r.err.starts_with("jt: not deleted: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  remote.goOnline();
  EXPECT_EQ(slurp(a.note("synced.md")), "s1\n");
  EXPECT_EQ(slurp(a.note("unsynced.md")), "written here only\n");
  EXPECT_EQ(remote.file("synced.md"), "s1\n");

  // A note already gone from the remote counts as deleted there.
  remote.remove("synced.md");
  RunResult r = a.run({"-d", "synced"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(test::saysDeleted(r.out, "Delete 'synced.md'? [y/N] ", "synced.md"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(a.note("synced.md")), "<missing>");
  // Nothing of the delete is left lying around.
  for (const auto& entry : std::filesystem::directory_iterator(a.notesDir()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".jt-deleting-")) << entry.path();
}

// An editor that fails (vim's :cq) uploads nothing; one that removes the
// file is told that the remote copy stays.
TEST_P(TwoMachines, AFailedEditorUploadsNothingAndARemovedFileIsReported) {
  share("ideas", "v1\n");
  a.scriptEditor("printf 'half done\\n' >> \"$1\"\nexit 3\n");
  RunResult r = a.run({"ideas"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "jt: " + a.binDir() + "/editor (the editor) exited with status 3, so ideas.md was not uploaded; "
                   "the local file stays as the editor left it\n");
  EXPECT_EQ(remote.file("ideas.md"), "v1\n");
  EXPECT_EQ(slurp(a.note("ideas.md")), "v1\nhalf done\n");
  // The next edit that ends well takes it up.
  a.scriptEditor("exit 0\n");
  r = a.run({"ideas"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(remote.file("ideas.md"), "v1\nhalf done\n");

  a.scriptEditor("rm \"$1\"\n");
  r = a.run({"ideas"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "jt: warning: ideas.md was removed in the editor; the remote copy was kept (jt -d deletes it there)\n");
  EXPECT_EQ(remote.file("ideas.md"), "v1\nhalf done\n");
}

// A conflict name that another machine took on the remote gives way to a
// free one; nothing there is replaced.
TEST_P(TwoMachines, ATakenConflictNameGivesWayToAFreeOne) {
  share("ideas", "v1\n");
  append(b, "ideas", "B\n");
  remote.goOffline();
  append(a, "ideas", "A\n");
  remote.goOnline();
  // Every name the next seconds would give is taken already.
  std::map<std::string, std::string> taken;
  time_t now = time(nullptr);
  for (int i = 0; i < 20; ++i) {
    time_t at = now + i;
    struct tm tm {};
    localtime_r(&at, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string name = "ideas.conflict-" + test::thisMachinePart() + "-" + stamp + ".md";
    taken[name] = "someone else's copy " + std::to_string(i) + "\n";
    remote.put(name, taken[name]);
  }
  a.scriptEditor("exit 0\n");
  RunResult r = a.run({"ideas"});
  EXPECT_EQ(r.status, 1);
  for (const auto& [name, content] : taken) EXPECT_EQ(remote.file(name), content) << name;
  EXPECT_TRUE(onRemote("v1\nA\n"));
  EXPECT_EQ(remote.file("ideas.md"), "v1\nB\n");
  // The message names the copy that holds the text.
  size_t at = r.err.find(" holds yours");
  ASSERT_NE(at, std::string::npos) << r.err;
  std::string copy = r.err.substr(r.err.rfind(' ', at - 1) + 1, at - r.err.rfind(' ', at - 1) - 1);
  EXPECT_EQ(taken.count(copy), 0u) << copy;
  EXPECT_EQ(remote.file(copy), "v1\nA\n");
}

// A run killed at any step of keeping both leaves every text on the remote,
// or changed locally where the next run takes it up; never a copy that only
// this machine holds. The kill comes at the file-system step: moving the
// local version aside, putting the remote one in place, saving the state.
TEST_P(TwoMachines, AKillAtAnyStepOfKeepingBothLosesNoText) {
  const std::string injections[] = {"renameat2:when=1", "rename:when=1", "rename:when=2"};
  int round = 0;
  for (const std::string& inject : injections) {
    SCOPED_TRACE(inject);
    const std::string note = "n" + std::to_string(++round);
    share(note, "v1\n");
    append(b, note, "B\n");
    remote.goOffline();
    append(a, note, "A\n");
    remote.goOnline();

    RunResult r = test::runProgram(
        {"strace", "-f", "-o", "/dev/null", "-e", "inject=" + inject + ":error=EIO:signal=SIGKILL", test::kJtBinary, note},
        {.home = a.home(), .env = {{"EDITOR", a.script("calm", "exit 0\n")}}});
    EXPECT_NE(r.status, 0) << r.err;
    // Whatever the kill left, the texts are on the remote...
    EXPECT_TRUE(onRemote("v1\nA\n")) << r.err;
    EXPECT_TRUE(onRemote("v1\nB\n"));
    // ...and the next runs settle it without losing either.
    a.scriptEditor("exit 0\n");
    a.run({note});
    EXPECT_EQ(a.run({"-s"}).status, 0);
    EXPECT_EQ(remote.file(note + ".md"), "v1\nB\n");
    EXPECT_EQ(slurp(a.note(note + ".md")), "v1\nB\n");
    for (const auto& entry : std::filesystem::directory_iterator(a.notesDir())) {
      std::string name = entry.path().filename().string();
      if (test::isConflictCopy(name, note)) {
        EXPECT_EQ(remote.file(name), slurp(entry.path().string())) << name;
      }
    }
  }
}

// A delete killed half-way leaves the note's file aside. The next run that
// touches the note asks the remote: a note still there gets its local copy
// back, one gone has its delete finished here, its text kept in the trash.
// Killed before the remote delete (at its connection) and after it (making
// the trash folder, moving the file into it).
TEST_P(TwoMachines, ADeleteKilledHalfWayIsFinishedOrUndoneByTheNextRun) {
  struct Case {
    std::string inject;
    std::vector<std::string> next;  ///< "%" stands for the note
    bool stillOnRemote;
    std::string warning;
  };
  const std::string undone = " is undone: the note is still on the remote, and its local copy is back\n";
  const std::string finished = ": it is gone from the remote; its text is kept in ";  // then the path, a line end
  const Case cases[] = {
      {"connect:when=1", {"%"}, true, undone},
      {"connect:when=1", {"-s"}, true, undone},
      {"connect:when=1", {"-r", "%", "%-renamed"}, true, undone},
      // The first delete that gets this far makes the trash folder.
      {"mkdir:when=1", {"-s"}, false, finished},
      {"renameat2:when=1", {"-s"}, false, finished},
      {"renameat2:when=1", {"%"}, false, finished},
      {"renameat2:when=1", {"-d", "%"}, false, finished},
  };

  int round = 0;
  for (const Case& c : cases) {
    const std::string note = "d" + std::to_string(++round);
    SCOPED_TRACE(note + " " + c.inject + " then " + c.next[0]);
    const std::string text = "text of " + note + "\n";
    share(note, text);
    RunResult r = test::runProgram(
        {"strace", "-f", "-o", "/dev/null", "-e", "inject=" + c.inject + ":error=EIO:signal=SIGKILL", test::kJtBinary, "-d", note},
        {.home = a.home(), .input = "y\n"});
    EXPECT_NE(r.status, 0) << r.err;
    const std::string aside = a.note(".jt-deleting-" + note + ".md");
    ASSERT_EQ(slurp(aside), text) << "the kill came elsewhere: " << r.err;
    EXPECT_EQ(slurp(a.note(note + ".md")), "<missing>");
    EXPECT_EQ(remote.file(note + ".md"), c.stillOnRemote ? std::optional<std::string>(text) : std::nullopt);

    std::vector<std::string> next;
    for (const std::string& arg : c.next) next.push_back(arg[0] == '%' ? note + arg.substr(1) : arg);
    r = a.run(next, "y\n");
    const std::string trashed = test::localDay(0) + "/" + note + ".md";
    EXPECT_TRUE(contains(r.err, "jt: warning: " + std::string(c.stillOnRemote ? "an interrupted delete of " : "finished an interrupted delete of ") +
                                    note + ".md" + c.warning + (c.stillOnRemote ? "" : a.note(".jt-trash/" + trashed) + "\n")))
        << r.err;
    EXPECT_EQ(slurp(aside), "<missing>");
    EXPECT_EQ(test::trashFiles(a.notesDir()).count(trashed), c.stillOnRemote ? 0u : 1u);
    if (!c.stillOnRemote) {
      EXPECT_EQ(test::trashFiles(a.notesDir())[trashed], text);
    }
    if (next[0] == "-d") {
      EXPECT_EQ(r.out, "Delete '" + note + ".md'? [y/N] Deleted: " + note + ".md\n");
    }
    // Settled: a sync after it neither brings a finished delete back nor
    // loses a note that was put back.
    EXPECT_EQ(a.run({"-s"}).status, 0);
    const std::string local = next[0] == "-r" ? note + "-renamed.md" : note + ".md";
    EXPECT_EQ(slurp(a.note(local)), c.stillOnRemote ? text : "<missing>");
    EXPECT_EQ(remote.file(local), c.stillOnRemote ? std::optional<std::string>(text) : std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Remotes, TwoMachines, ::testing::Values(RemoteKind::GitHub, RemoteKind::Webdav),
                         [](const auto& info) { return kindName(info.param); });


// Servers whose versions cannot always tell two writes apart: nginx's ETag
// and every Last-Modified stamp are one-second times with the size, and
// Apache calls its tag weak for a second after each write (and then refuses
// it in If-Match). GitHub's versions are the bytes' own id.
struct OddServer {
  RemoteKind kind;
  test::DavKind dav;
};

std::string serverName(const ::testing::TestParamInfo<OddServer>& info) {
  return info.param.kind == RemoteKind::GitHub ? std::string("GitHub") : std::string(test::kindName(info.param.dav));
}

class OddServers : public ::testing::TestWithParam<OddServer> {
 protected:
  void SetUp() override {
    remote.connect(a);
    remote.connect(b);
    a.scriptEditor("exit 0\n");
    b.scriptEditor("exit 0\n");
  }
  RunResult write(NoteHome& home, const std::string& note, const std::string& text, bool append = false) {
    home.scriptEditor("printf '%s' '" + text + "' " + (append ? ">>" : ">") + " \"$1\"\n");
    RunResult r = home.run({note});
    home.scriptEditor("exit 0\n");
    return r;
  }
  SharedRemote remote{GetParam().kind, GetParam().dav};
  NoteHome a, b;
};

// A writes X, B opens it, A writes Y of the same size: all in one second.
// B's next edit must start from Y, not from the X it saw.
TEST_P(OddServers, SameSizeWritesWithinOneSecondAreTold) {
  bool withinOneSecond = false;
  for (int attempt = 0; attempt < 4 && !withinOneSecond; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::string note = "n" + std::to_string(attempt);
    const std::string x = "X" + std::to_string(attempt) + "\n", y = "Y" + std::to_string(attempt) + "\n";
    // Start right after a second begins.
    auto now = std::chrono::system_clock::now().time_since_epoch();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000) -
                                std::chrono::duration_cast<std::chrono::milliseconds>(now) % 1000);
    time_t start = time(nullptr);
    ASSERT_EQ(write(a, note, x).status, 0);
    RunResult r = b.run({note});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(write(a, note, y).status, 0);
    withinOneSecond = time(nullptr) == start;
    r = write(b, note, "B\n", true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(remote.file(note + ".md"), y + "B\n");
    EXPECT_EQ(slurp(b.note(note + ".md")), y + "B\n");
  }
  if (!withinOneSecond) std::cerr << "note: the three writes never fitted in one second on this machine\n";
}

// Writes, and a delete, right after the previous write: nothing changed on
// the remote in between, so nothing may be refused or called a change.
TEST_P(OddServers, BackToBackWritesAndADeleteGoThrough) {
  ASSERT_EQ(write(a, "ideas", "one\n").status, 0);
  RunResult r = write(a, "ideas", "two\n", true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = write(b, "ideas", "three\n", true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(remote.file("ideas.md"), "one\ntwo\nthree\n");
  r = b.run({"-d", "ideas"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(test::saysDeleted(r.out, "Delete 'ideas.md'? [y/N] ", "ideas.md"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(remote.file("ideas.md"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Servers, OddServers,
                         ::testing::Values(OddServer{RemoteKind::GitHub, test::DavKind::Rclone},
                                           OddServer{RemoteKind::Webdav, test::DavKind::Nginx},
                                           OddServer{RemoteKind::Webdav, test::DavKind::Apache}),
                         serverName);

// A note whose name is a folder on the remote can never be uploaded there,
// whatever the next run does: the user is told what to do instead, and the
// text stays here until then. Servers refuse such a write each in their own
// way (422, 405, 409, a redirect), hence one case per server.
class FolderInTheWay : public ::testing::TestWithParam<OddServer> {
 protected:
  void SetUp() override { remote.connect(a); }
  SharedRemote remote{GetParam().kind, GetParam().dav};
  NoteHome a;
};

TEST_P(FolderInTheWay, TheUserIsToldWhatToDoAndTheTextStays) {
  remote.put("ideas.md/inside.md", "inside\n");
  const std::string blocked = "jt: could not upload ideas.md: the remote holds a folder of that name; the note stays "
                              "here only: rename it (jt -r) or remove that folder on the remote, and the next jt -s "
                              "uploads it\n";
  a.scriptEditor("printf 'A text\\n' >> \"$1\"\n");
  RunResult r = a.run({"ideas"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(blocked)) << r.err;
  EXPECT_FALSE(contains(r.err, "next time")) << r.err;
  EXPECT_EQ(slurp(a.note("ideas.md")), "A text\n");

  a.scriptEditor("exit 0\n");
  r = a.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, blocked)) << r.err;
  EXPECT_FALSE(contains(r.err, "next jt -s uploads them")) << r.err;
  EXPECT_EQ(slurp(a.note("ideas.md")), "A text\n");
  EXPECT_EQ(remote.file("ideas.md/inside.md"), "inside\n");

  // Doing as told gets the text there, and the folder is not the note: a
  // rename moves nothing of it.
  r = a.run({"-r", "ideas", "thoughts"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Renamed.\n");
  r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(remote.file("thoughts.md"), "A text\n");
  EXPECT_EQ(slurp(a.note("thoughts.md")), "A text\n");
  EXPECT_EQ(remote.files(), (std::map<std::string, std::string>{{"ideas.md/inside.md", "inside\n"},
                                                                 {"thoughts.md", "A text\n"}}));

  // Nor does a delete of a note by that name remove the folder.
  writeFile(a.note("ideas.md"), "again\n");
  r = a.run({"-d", "ideas"}, "y\n");
  EXPECT_EQ(r.status == 0, slurp(a.note("ideas.md")) == "<missing>") << r.err;
  EXPECT_EQ(remote.file("ideas.md/inside.md"), "inside\n");
}

INSTANTIATE_TEST_SUITE_P(Servers, FolderInTheWay,
                         ::testing::Values(OddServer{RemoteKind::GitHub, test::DavKind::Rclone},
                                           OddServer{RemoteKind::Webdav, test::DavKind::Rclone},
                                           OddServer{RemoteKind::Webdav, test::DavKind::Nginx},
                                           OddServer{RemoteKind::Webdav, test::DavKind::Apache}),
                         serverName);

}  // namespace
}  // namespace jt
