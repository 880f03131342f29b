// The truth table, and the scenarios it exists for: two machines sharing one
// remote, crashes, signals and concurrent runs. Every saved text must still
// be somewhere on the remote (under its own name or a conflict name), and the
// user must have been told whenever both sides changed.

#include "notes/reconcile.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/setup.h"
#include "remote/http.h"
#include "support/text.h"
#include <nlohmann/json.hpp>
#include "support/note_home.h"
#include "support/shared_remote.h"
#include "support/temp_dir.h"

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
TEST(UploadNote, ARepeatAfterALostAnswerIsNotAConflict) {
  test::TempDir dir;
  test::FakeGitHub gh;
  config = Config{};
  config.api = gh.api();
  config.token = gh.token();
  notesDir = dir.path();
  engine = "GITHUB";
  setHttpRetryDelay(1);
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
  setHttpRetryDelay(250);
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
      if (name.starts_with(stem + ".conflict-") && name.ends_with(".md")) out.push_back(name);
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
                           "' '" + JT_BINARY + "' ideas\n";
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
                           "' '" + JT_BINARY + "' ideas\n";
  a.scriptEditor(bRun + "'" + std::string(JT_BINARY) + "' -s 2> '" + log + "' > /dev/null\nprintf 'A\\n' >> \"$1\"\n");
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

INSTANTIATE_TEST_SUITE_P(Remotes, TwoMachines, ::testing::Values(RemoteKind::GitHub, RemoteKind::Webdav),
                         [](const auto& info) { return kindName(info.param); });

}  // namespace
}  // namespace jt
