/*
 * Checks the list of notes whose upload failed, first as text, then as a file in the notes
 * directory, and last through whole program runs. The early tests call the key, parse, format and
 * mark functions directly. The later ones start a fake remote, make it fail, run the program with
 * a scripted editor, and compare exit status, messages, the local note and the list. The failing
 * run comes first where a record is needed, because it creates what the following runs must keep,
 * move or clear.
 */
#include "notes/unsent.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/fake_github.h"
#include "support/note_home.h"
#include "support/temp_dir.h"
#include "support/webdav_server.h"

namespace jt {
namespace {

using test::contains;
using test::slurp;
using test::TempDir;
using test::writeFile;

TEST(UnsentKey, OneKeyPerLocalFile) {
  // The key drops leading slashes and "./", empty segments and "." segments, but leaves names that
  // merely contain dots: "a/./b.md" becomes "a/b.md", while "a/.md" and "a..md" stay. A line feed
  // is part of the name here; escaping it belongs to formatUnsent().
  const std::pair<std::string, std::string> cases[] = {
      {"ideas.md", "ideas.md"},       {"./ideas.md", "ideas.md"},     {"/ideas.md", "ideas.md"},
      {"//ideas.md", "ideas.md"},     {"a//b.md", "a/b.md"},          {"a/./b.md", "a/b.md"},
      {"a/.md", "a/.md"},             {"a..md", "a..md"},             {"x\ny.md", "x\ny.md"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(unsentKey(name), key) << name;
}

TEST(UnsentFile, ParsesWhatItFormatsAndSkipsWhatItDoesNotWrite) {
  // Apart from the first, each name carries something that could upset a format of one key per
  // line: a space, a backslash, a line feed, a carriage return, a leading hash. Parsing the
  // formatted text must give back the same set.
  const std::set<std::string> keys = {"ideas.md", "trips/lyon day.md", "back\\slash.md", "line\nfeed.md",
                                      "cr\r.md", "#hash.md"};
  EXPECT_EQ(parseUnsent(formatUnsent(keys)), keys);
  // The backslash is doubled and the line feed becomes a backslash and an n, so one key still
  // takes one line.
  EXPECT_EQ(formatUnsent({"a\\b\nc.md"}), "a\\\\b\\nc.md\n");

  struct Case {
    std::string text;
    std::set<std::string> keys;
  };
  // A line that formatUnsent() could not have written is dropped alone, and its neighbours still
  // count: "bad\x.md" goes, "ok.md" stays. Duplicates merge because the result is a set.
  const Case cases[] = {
      {"", {}},
      {"\n\n", {}},
      {"a.md", {"a.md"}},                     // last line without line feed
      {"a.md\nb.md\na.md\n", {"a.md", "b.md"}},
      {"a.md\r\nb.md\n", {"b.md"}},           // bare carriage return: not ours
      {"bad\\x.md\nok.md\n", {"ok.md"}},      // unknown escape
      {"trailing\\\nok.md\n", {"ok.md"}},     // lone backslash
      {"./a.md\n/b.md\nc//d.md\nok.md\n", {"ok.md"}},  // not in key form
  };
  for (const Case& c : cases) EXPECT_EQ(parseUnsent(c.text), c.keys) << c.text;
}

class UnsentStore : public ::testing::Test {
 protected:
  // unsentPath() is built from the global notesDir, so pointing it at a fresh directory gives each
  // test an empty list.
  void SetUp() override { notesDir = dir.path(); }
  TempDir dir;
};

TEST_F(UnsentStore, RecordsClearsAndRemovesTheFileWhenEmpty) {
  const std::string file = dir / ".jt-unsent";
  EXPECT_EQ(unsentPath(), file);
  EXPECT_FALSE(isUnsent("ideas.md"));

  // Marking goes through the same key as the queries: "./ideas.md" is recorded as "ideas.md", and
  // "/trips/lyon.md" below finds what was marked as "trips//lyon.md".
  ASSERT_TRUE(markUnsent("./ideas.md", true));
  ASSERT_TRUE(markUnsent("trips//lyon.md", true));
  EXPECT_TRUE(isUnsent("ideas.md"));
  EXPECT_TRUE(isUnsent("/trips/lyon.md"));
  EXPECT_FALSE(isUnsent("trips.md"));
  EXPECT_EQ(slurp(file), "ideas.md\ntrips/lyon.md\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  ASSERT_TRUE(markUnsent("ideas.md", false));
  EXPECT_FALSE(isUnsent("ideas.md"));
  EXPECT_EQ(slurp(file), "trips/lyon.md\n");
  ASSERT_TRUE(markUnsent("trips/lyon.md", false));
  EXPECT_EQ(slurp(file), "<missing>");
  EXPECT_TRUE(markUnsent("never.md", false));  // nothing to clear: no file appears
  EXPECT_EQ(slurp(file), "<missing>");
}

TEST_F(UnsentStore, UnreadableOrCorruptFileMeansNothingUnsent) {
  const std::string file = dir / ".jt-unsent";
  writeFile(file, "");
  EXPECT_TRUE(loadUnsent().empty());

  writeFile(file, "good.md\nbad\\q.md\n");
  EXPECT_EQ(loadUnsent(), std::set<std::string>{"good.md"});

  // A directory in the way cannot be read as a list, and cannot be replaced.
  ASSERT_EQ(remove(file.c_str()), 0);
  // mkdir() fails on a path that exists, hence the removal first. The obstacle also works for a
  // root user, whom permission bits would not stop.
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
  EXPECT_TRUE(loadUnsent().empty());
  std::string error;
  EXPECT_FALSE(markUnsent("ideas.md", true, &error));
  EXPECT_FALSE(error.empty());
}

// End to end: a note whose upload failed survives every later command until
// it is uploaded.

namespace e2e {

using test::FakeGitHub;
using test::NoteHome;
using test::RecordedRequest;
using test::RunResult;
using test::WebdavServer;

// Starts at the bracket that closes the reason, so tests can check the prefix "jt: could not
// upload ..." and this ending without fixing the wording between them.
const std::string kKept = "); your changes are kept locally and will be uploaded the next time you open the note\n";

TEST(UnsentGitHub, RefusedUploadOfANewNoteIsKeptAndUploadedLater) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  gh.forceReply("PUT", 403, R"({"message":"Resource not accessible by integration"})");
  home.scriptEditor("printf 'draft\\n' >> \"$1\"\n");

  RunResult r = home.run({"ideas"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("jt: could not upload ideas.md (", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "403")) << r.err;
  EXPECT_TRUE(contains(r.err, kKept)) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(slurp(home.note("ideas.md")), "draft\n");
  EXPECT_EQ(home.unsent(), "ideas.md\n");
  EXPECT_EQ(gh.file("ideas.md"), std::nullopt);

  // The remote still has no such note (404): the local note must stay, and a
  // sync must not touch it either.
  gh.putFile("ideas.md", "someone else's\n");
  r = home.run({"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Syncing paths... [GITHUB]\nSync complete.\n");
  EXPECT_EQ(r.err, "jt: kept local ideas.md: it has changes not uploaded yet\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "draft\n");
  gh.removeFile("ideas.md");

  // Still refused: still kept, even though this edit changed nothing.
  home.scriptEditor("exit 0\n");
  r = home.run({"ideas.md"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, kKept)) << r.err;
  EXPECT_EQ(slurp(home.note("ideas.md")), "draft\n");
  EXPECT_EQ(home.unsent(), "ideas.md\n");

  // The remote works again: the unchanged note is uploaded, the record goes.
  gh.clearOverride();
  gh.clearRequests();
  r = home.run({"ideas"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(gh.file("ideas.md"), "draft\n");
  EXPECT_EQ(slurp(home.note("ideas.md")), "draft\n");
  EXPECT_EQ(home.unsent(), "<missing>");
  for (const RecordedRequest& q : gh.requests()) EXPECT_NE(q.method, "DELETE");

  // From now on it is an ordinary note again: unchanged, nothing is sent.
  gh.clearRequests();
  r = home.run({"ideas"});
  EXPECT_EQ(r.status, 0);
  for (const RecordedRequest& q : gh.requests()) EXPECT_EQ(q.method, "GET");
}

TEST(UnsentGitHub, DeleteAndRenameCarryTheRecord) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  gh.forceReply("PUT", 403, R"({"message":"Forbidden"})");
  home.scriptEditor("printf 'draft\\n' >> \"$1\"\n");
  ASSERT_EQ(home.run({"a"}).status, 1);
  ASSERT_EQ(home.run({"b"}).status, 1);
  EXPECT_EQ(home.unsent(), "a.md\nb.md\n");

  // The answer "y" comes from standard input, so it is not part of the output and "Deleted."
  // follows the prompt on its line. Deleting must drop a.md from the list and leave b.md.
  RunResult r = home.run({"-d", "a"}, "y\n");
  EXPECT_EQ(r.out, "Delete 'a.md'? [y/N] Deleted.\n");
  EXPECT_EQ(home.unsent(), "b.md\n");

  gh.clearOverride();
  r = home.run({"-r", "b", "c"});
  EXPECT_EQ(r.out, "Renamed.\n");
  EXPECT_EQ(slurp(home.note("c.md")), "draft\n");
  // The engine uploaded the local copy under the new name; the record follows
  // the note either way, and the next edit settles it.
  EXPECT_EQ(home.unsent(), "c.md\n");
  home.scriptEditor("exit 0\n");
  r = home.run({"c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(gh.file("c.md"), "draft\n");
  EXPECT_EQ(home.unsent(), "<missing>");
}

TEST(UnsentWebdav, StoppedServerOrWrongPasswordKeepsTheNote) {
  WebdavServer dav;
  test::writeFile(dav.root() + "/notes/.keep", "");
  for (bool wrongPassword : {false, true}) {
    SCOPED_TRACE(wrongPassword ? "wrong password" : "server stopped");
    NoteHome home;
    home.useWebdav(dav.url(), dav.user(), wrongPassword ? "not-the-password" : dav.pass());
    if (!wrongPassword) dav.stop();
    home.scriptEditor("printf 'offline\\n' >> \"$1\"\n");

    RunResult r = home.run({"trips/lyon"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Two messages are expected: opening the note tries a download, and its failure does not stop
    // the edit, after which the upload fails too.
    EXPECT_EQ(r.err.rfind("jt: could not download trips/lyon.md (", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, "\njt: could not upload trips/lyon.md (")) << r.err;
    EXPECT_TRUE(contains(r.err, kKept)) << r.err;
    // Compares two booleans: 401 must appear with the wrong password and must not appear when no
    // server answered.
    EXPECT_EQ(contains(r.err, "401"), wrongPassword) << r.err;
    EXPECT_FALSE(contains(r.err, "not-the-password"));
    EXPECT_FALSE(contains(r.err, dav.pass()));
    EXPECT_EQ(slurp(home.note("trips/lyon.md")), "offline\n");
    EXPECT_EQ(home.unsent(), "trips/lyon.md\n");

    // The server works again (it has no such note: 404), and the note is
    // uploaded instead of removed.
    if (wrongPassword) home.useWebdav(dav.url(), dav.user(), dav.pass());
    dav.start();
    home.scriptEditor("exit 0\n");
    r = home.run({"trips/lyon"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(home.note("trips/lyon.md")), "offline\n");
    EXPECT_EQ(slurp(dav.root() + "/notes/trips/lyon.md"), "offline\n");
    EXPECT_EQ(home.unsent(), "<missing>");
    // The server outlives the loop pass while NoteHome does not; a leftover note would be there to
    // download in the second pass and change its outcome.
    std::remove((dav.root() + "/notes/trips/lyon.md").c_str());
  }
}

TEST(UnsentWebdav, FailingRemoteKeepsOutputAndLocalNotesAndHidesSecrets) {
  WebdavServer dav;
  NoteHome home;
  home.useWebdav(dav.url(), dav.user(), dav.pass());
  test::writeFile(home.note("a.md"), "alpha\n");
  test::writeFile(home.note("b.md"), "beta\n");
  dav.stop();
  std::string everything;

  RunResult r = home.run({"-s"});
  everything += r.out + r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Syncing paths... [KOOFR]\nSync complete.\n");
  EXPECT_EQ(r.err.rfind("jt: could not list the remote notes (", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  // Locally the rename succeeds, and c.md enters the list although a.md was never in it, because
  // the remote did not take over the new name.
  r = home.run({"-r", "a", "c"});
  everything += r.out + r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Renamed.\n");
  EXPECT_EQ(r.err.rfind("jt: could not rename a.md to c.md on the remote (", 0), 0u) << r.err;
  EXPECT_EQ(slurp(home.note("c.md")), "alpha\n");
  EXPECT_EQ(home.unsent(), "c.md\n");

  r = home.run({"-d", "b"}, "y\n");
  everything += r.out + r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Delete 'b.md'? [y/N] Deleted.\n");
  EXPECT_EQ(r.err.rfind("jt: could not delete b.md on the remote (", 0), 0u) << r.err;
  EXPECT_EQ(slurp(home.note("b.md")), "<missing>");

  EXPECT_FALSE(contains(everything, dav.pass())) << everything;
}

TEST(UnsentGitHub, NoMessageShowsTheToken) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  std::string everything;
  test::writeFile(home.note("x.md"), "x\n");
  gh.forceReply("", 401, R"({"message":"Bad credentials"})");
  home.scriptEditor("printf 'y\\n' >> \"$1\"\n");
  // The order matters: the last command renames x to z, and the deletion after the loop asks for
  // z. That one stays outside the loop because it needs an answer on standard input.
  for (auto args : {std::vector<std::string>{"x"}, {"-s"}, {"-r", "x", "z"}}) {
    RunResult r = home.run(args);
    EXPECT_EQ(r.status, 1);
    everything += r.out + r.err;
  }
  RunResult r = home.run({"-d", "z"}, "y\n");
  EXPECT_EQ(r.status, 1);
  everything += r.out + r.err;
  // Shows that the server's refusals reached the messages, so the two checks below have text to
  // look at.
  EXPECT_TRUE(contains(everything, "401")) << everything;
  EXPECT_FALSE(contains(everything, gh.token())) << everything;
  EXPECT_FALSE(contains(everything, "Bearer")) << everything;
}

}  // namespace e2e
}  // namespace
}  // namespace jt
