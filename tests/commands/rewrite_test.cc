// A remote rewritten behind this machine's back (a force-push of an older
// commit, a repository deleted and made anew or replaced by another, a WebDAV
// folder restored from a copy) is recognised before anything is pulled over,
// removed or uploaded; an ordinary change by another machine is not.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fake_github.h"
#include "support/note_home.h"
#include "support/shared_remote.h"

namespace jt::test {
namespace {

/// Every note below a notes folder (dot-files and the trash left out).
std::map<std::string, std::string> localNotes(const NoteHome& home) {
  std::map<std::string, std::string> out;
  std::string base = home.notesDir();
  for (auto it = std::filesystem::recursive_directory_iterator(base); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    std::string rel = std::filesystem::relative(it->path(), base).string();
    if (rel.starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && rel.ends_with(".md")) out[rel] = slurp(it->path().string());
  }
  return out;
}

/// The lines of a text, without their line ends.
std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

enum class Rewrite {
  ForcePushed,  ///< the branch set back to a commit older than the last sync
  Recreated,    ///< the repository deleted, made anew and given the old texts
  Replaced,     ///< another repository, sharing two note names, under the name
  Restored,     ///< a WebDAV folder emptied and filled again from an older copy
};

std::string rewriteName(Rewrite r) {
  switch (r) {
    case Rewrite::ForcePushed: return "ForcePushed";
    case Rewrite::Recreated: return "Recreated";
    case Rewrite::Replaced: return "Replaced";
    case Rewrite::Restored: return "Restored";
  }
  return "?";
}

const size_t kNotes = 10;
std::string noteName(size_t i) { return "n" + std::to_string(i) + ".md"; }

class RewrittenRemote : public ::testing::TestWithParam<Rewrite> {
 protected:
  RewrittenRemote() : remote(GetParam() == Rewrite::Restored ? RemoteKind::Webdav : RemoteKind::GitHub) {
    remote.connect(a);
    remote.connect(b);
    a.scriptEditor("exit 0\n");
  }

  /// Both machines synced on ten notes ("old" texts); then the other machine
  /// changed two of them, which A pulled as any change; A then changed one
  /// of its own without syncing.
  void SetUp() override {
    for (size_t i = 0; i < kNotes; ++i) remote.put(noteName(i), "old " + std::to_string(i) + "\n");
    for (NoteHome* home : {&a, &b}) ASSERT_EQ(home->run({"-s"}).status, 0);
    old = remote.files();
    if (remote.github()) oldCommit = remote.github()->headCommit();
    b.scriptEditor("printf 'from B\\n' >> \"$1\"\n");
    for (const char* name : {"n0", "n1"}) ASSERT_EQ(b.run({name}).status, 0);
    RunResult r = a.run({"-s"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(slurp(a.note("n0.md")), "old 0\nfrom B\n");
    writeFile(a.note("n9.md"), "changed here\n");
  }

  void rewrite() {
    FakeGitHub* gh = remote.github();
    switch (GetParam()) {
      case Rewrite::ForcePushed:
        gh->resetBranch(oldCommit);
        break;
      case Rewrite::Recreated:
        gh->deleteRepository();
        gh->createRepository();
        for (const auto& [name, text] : old) gh->putFile(name, text);
        break;
      case Rewrite::Replaced: {
        FakeGitHub other;
        other.putFile("n0.md", "another repository's n0\n");
        other.putFile("n1.md", "another repository's n1\n");
        other.putFile("theirs.md", "theirs\n");
        other.headCommit();
        other.putFile("theirs.md", "theirs, later\n");
        gh->replaceBy(other);
        break;
      }
      case Rewrite::Restored:
        std::filesystem::remove_all(remote.webdav()->root() + "/notes");
        for (const auto& [name, text] : old) remote.put(name, text);
        break;
    }
  }

  /// Requests the fake GitHub received since the last call, by method.
  std::map<std::string, int> githubRequests() {
    std::map<std::string, int> out;
    if (FakeGitHub* gh = remote.github()) {
      for (const RecordedRequest& q : gh->requests()) ++out[q.method];
      gh->clearRequests();
    }
    return out;
  }

  SharedRemote remote;
  NoteHome a, b;
  std::map<std::string, std::string> old;
  std::string oldCommit;
};

TEST_P(RewrittenRemote, SyncTouchesNothingUntilForced) {
  rewrite();
  const std::map<std::string, std::string> here = localNotes(a), there = remote.files();
  githubRequests();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    RunResult r = a.run({"-s"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = textLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(lines[0].starts_with("jt: the remote was rewritten since the last sync (")) << r.err;
    EXPECT_TRUE(lines[0].ends_with("nothing was pulled, removed or uploaded; if it is meant to be so, "
                                   "jt -s --force syncs with it as it is now"))
        << r.err;
    EXPECT_TRUE(r.out.ends_with("Sync incomplete.\n")) << r.out;  // the last line says nothing was synced
    EXPECT_EQ(localNotes(a), here);
    EXPECT_EQ(remote.files(), there);
    // Nothing written to the remote: the listing and the look at its history.
    std::map<std::string, int> asked = githubRequests();
    EXPECT_EQ(asked.count("PUT") + asked.count("DELETE"), 0u);
  }

  RunResult r = a.run({"-s", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(localNotes(a), remote.files());
  EXPECT_EQ(slurp(a.note("n9.md")), "changed here\n");
  // The new state is the one recorded: the next sync is an ordinary one.
  githubRequests();
  r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (remote.github()) {
    EXPECT_EQ(githubRequests(), (std::map<std::string, int>{{"GET", 1}}));
  }
}

TEST_P(RewrittenRemote, EditKeepsTheLocalCopyAndUploadsNothing) {
  rewrite();
  const std::map<std::string, std::string> there = remote.files();
  // Opened and left alone, then opened and changed.
  for (bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "changed in the editor" : "left alone");
    a.scriptEditor(typed ? "printf 'typed\\n' >> \"$1\"\n" : "exit 0\n");
    std::string before = slurp(a.note("n0.md"));
    RunResult r = a.run({"n0"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = textLines(r.err);
    ASSERT_EQ(lines.size(), typed ? 2u : 1u) << r.err;
    EXPECT_TRUE(lines[0].starts_with("jt: kept the local copy of n0.md: the remote was rewritten since the last sync ("))
        << r.err;
    EXPECT_TRUE(lines[0].ends_with(", so nothing was pulled; jt -s --force reconciles the two; the editor opened the "
                                   "local copy"))
        << r.err;
    if (typed) {
      EXPECT_TRUE(lines[1].starts_with("jt: did not upload n0.md: the remote was rewritten since the last sync ("))
          << r.err;
      EXPECT_TRUE(lines[1].ends_with("; your changes are kept locally and jt -s --force reconciles them")) << r.err;
    }
    EXPECT_EQ(slurp(a.note("n0.md")), before + (typed ? "typed\n" : ""));
    EXPECT_EQ(remote.files(), there);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, RewrittenRemote,
                         ::testing::Values(Rewrite::ForcePushed, Rewrite::Recreated, Rewrite::Replaced,
                                           Rewrite::Restored),
                         [](const auto& info) { return rewriteName(info.param); });

// Another machine's writes move the branch on: they are pulled as always, at
// the cost of a look at the branch (and, past one commit, a comparison) only
// in the sync that brings them. Unchanged syncs and edits cost what they did.
TEST(RewriteGitHub, OrdinaryChangesArePulledAndUnchangedRunsCostTheSame) {
  SharedRemote remote(RemoteKind::GitHub);
  FakeGitHub& gh = *remote.github();
  NoteHome a, b;
  remote.connect(a);
  remote.connect(b);
  a.scriptEditor("exit 0\n");
  b.scriptEditor("printf 'from B\\n' >> \"$1\"\n");
  for (size_t i = 0; i < kNotes; ++i) remote.put(noteName(i), "note " + std::to_string(i) + "\n");
  for (NoteHome* home : {&a, &b}) ASSERT_EQ(home->run({"-s"}).status, 0);
  auto targets = [&] {
    std::vector<std::string> out;
    for (const RecordedRequest& q : gh.requests()) out.push_back(q.method + " " + q.target.substr(0, q.target.find('?')));
    gh.clearRequests();
    return out;
  };
  const std::string tree = "GET /repos/octo/notes/git/trees/main", branch = "GET /repos/octo/notes/branches/main";
  targets();

  struct Step {
    std::vector<std::string> othersEdit;  ///< notes B edits (each a commit), then A syncs
    std::vector<std::string> asked;       ///< by A's sync
  };
  const std::string compare = "GET /repos/octo/notes/compare/";
  for (const Step& step : {Step{{}, {tree}}, Step{{"n0"}, {tree, branch}}, Step{{"n1", "n2", "n3"}, {tree, branch, compare}},
                           Step{{}, {tree}}}) {
    SCOPED_TRACE(step.othersEdit.size());
    for (const std::string& name : step.othersEdit) ASSERT_EQ(b.run({name}).status, 0);
    targets();
    RunResult r = a.run({"-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> got = targets();
    std::vector<std::string> listing(got.begin(), got.begin() + std::min(got.size(), step.asked.size()));
    for (std::string& t : listing)
      if (t.starts_with(compare)) t = compare;
    EXPECT_EQ(listing, step.asked);
    EXPECT_EQ(localNotes(a), remote.files());
  }
  EXPECT_EQ(slurp(a.note("n3.md")), "note 3\nfrom B\n");

  // An edit: the note alone while it stays as synced; its upload moves the
  // recorded commit along, so the next sync is the tree alone again.
  a.scriptEditor("printf 'from A\\n' >> \"$1\"\n");
  RunResult r = a.run({"n4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /repos/octo/notes/contents/n4.md",
                                                 "PUT /repos/octo/notes/contents/n4.md"}));
  r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{tree}));

  // An edit of a note B changed meanwhile: one look at the history before
  // the pull, which goes on as always.
  ASSERT_EQ(b.run({"n5"}).status, 0);
  a.scriptEditor("exit 0\n");
  targets();
  r = a.run({"n5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(a.note("n5.md")), "note 5\nfrom B\n");
  std::vector<std::string> got = targets();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "GET /repos/octo/notes/contents/n5.md");
  EXPECT_TRUE(got[1].starts_with(compare)) << got[1];
}

// Where the history cannot be asked, nothing is taken for granted: the sync
// says so and touches nothing, unless forced.
TEST(RewriteGitHub, HistoryThatCannotBeAskedStopsTheSync) {
  SharedRemote remote(RemoteKind::GitHub);
  FakeGitHub& gh = *remote.github();
  NoteHome a;
  remote.connect(a);
  for (size_t i = 0; i < 3; ++i) remote.put(noteName(i), "note " + std::to_string(i) + "\n");
  ASSERT_EQ(a.run({"-s"}).status, 0);
  for (const char* text : {"one\n", "two\n"}) {
    remote.put("n0.md", text);
    gh.headCommit();
  }
  gh.setOverride([](const RecordedRequest& q) -> std::optional<Reply> {
    if (q.target.find("/compare/") == std::string::npos) return std::nullopt;
    return Reply::json(500, R"({"message":"Server Error"})");
  });
  RunResult r = a.run({"-s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(textLines(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(r.err.starts_with("jt: could not tell whether the remote was rewritten since the last sync (HTTP 500"))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("), so nothing was pulled, removed or uploaded\n")) << r.err;
  EXPECT_EQ(slurp(a.note("n0.md")), "note 0\n");
  r = a.run({"-s", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(a.note("n0.md")), "two\n");
}

// A folder without history: a change to a few notes is pulled by a sync and
// by an edit as always (the edit looks at the listing first).
TEST(RewriteWebdav, OrdinaryChangesArePulled) {
  SharedRemote remote(RemoteKind::Webdav);
  NoteHome a, b;
  remote.connect(a);
  remote.connect(b);
  a.scriptEditor("exit 0\n");
  b.scriptEditor("printf 'from B\\n' >> \"$1\"\n");
  for (size_t i = 0; i < kNotes; ++i) remote.put(noteName(i), "note " + std::to_string(i) + "\n");
  for (NoteHome* home : {&a, &b}) ASSERT_EQ(home->run({"-s"}).status, 0);
  for (const char* name : {"n0", "n1", "n2"}) ASSERT_EQ(b.run({name}).status, 0);
  RunResult r = a.run({"n0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(a.note("n0.md")), "note 0\nfrom B\n");
  r = a.run({"-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(localNotes(a), remote.files());
  EXPECT_EQ(slurp(a.note("n2.md")), "note 2\nfrom B\n");
}

}  // namespace
}  // namespace jt::test
