// jt -l: the notes here and those the last sync saw, with what is not in
// sync yet, from the local files and the sync state alone.
#include "commands/list.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fake_github.h"
#include "support/files.h"
#include "support/note_home.h"
#include "support/run_jt.h"

namespace jt {
namespace {

using test::FakeGitHub;
using test::NoteHome;
using test::RunResult;

void setTime(const std::string& path, time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(List, NewestFirstWithWhatIsNotInSync) {
  FakeGitHub gh;
  gh.putFile("synced.md", "same\n");
  gh.putFile("edited.md", "old\n");
  gh.putFile("gone-here.md", "remote\n");
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  const test::RunOptions utc{.env = {{"TZ", "UTC"}}};
  RunResult r = home.run({"-l"}, "", utc);
  EXPECT_EQ(r.out, "No notes yet.\nNo sync yet on this machine [GITHUB]; jt -s syncs every note.\n");
  EXPECT_EQ(r.status, 0) << r.err;

  ASSERT_TRUE(test::clean(home.run({"-s"})));
  const int requests = gh.count("");
  test::writeFile(home.note("edited.md"), "new text here\n");
  test::writeFile(home.note("fresh.md"), std::string(2048, 'x'));
  test::writeFile(home.note("edited.conflict-laptop-20270101-101010.md"), "mine\n");
  ASSERT_EQ(::unlink(home.note("gone-here.md").c_str()), 0);
  setTime(home.note("synced.md"), 1798790400);   // 2027-01-01 08:00 UTC
  setTime(home.note("edited.md"), 1798880400);   // 2027-01-02 09:00
  setTime(home.note("fresh.md"), 1798970400);    // 2027-01-03 10:00
  setTime(home.note("edited.conflict-laptop-20270101-101010.md"), 1798700000);

  r = home.run({"-l"}, "", utc);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string lines =
      "2027-01-03 10:00     2.0 KB  fresh.md  (new here, not uploaded)\n"
      "2027-01-02 09:00       14 B  edited.md  (changed here, not uploaded)\n"
      "2027-01-01 08:00        5 B  synced.md\n"
      "2026-12-31 06:53        5 B  edited.conflict-laptop-20270101-101010.md  (conflict copy, new here, not uploaded)\n"
      "                             gone-here.md  (only on the remote)\n";
  ASSERT_TRUE(r.out.starts_with(lines)) << r.out;
  EXPECT_TRUE(r.out.substr(lines.size()).starts_with("Last sync: 20")) << r.out;
  EXPECT_TRUE(r.out.ends_with(" [GITHUB]\n")) << r.out;
  EXPECT_EQ(gh.count(""), requests);  // nothing asked of the remote

  // With a text, only the names that hold it; none is status 1.
  r = home.run({"-l", "edit"}, "", utc);
  EXPECT_EQ(r.out.find("fresh.md"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  edited.md  (changed here"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);
  r = home.run({"-l", "nothing"}, "", utc);
  EXPECT_TRUE(r.out.starts_with("No note name holds nothing.\n")) << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

// Without an account there is no sync to compare with: the local notes
// alone, and no dialogue.
TEST(List, WithoutAnAccountShowsTheLocalNotes) {
  NoteHome home;
  test::writeFile(home.note("a.md"), "abc");
  setTime(home.note("a.md"), 1798790400);
  RunResult r = home.run({"-l"}, "1\ntok\nalice\nnotes\ny\n", {.env = {{"TZ", "UTC"}}});
  EXPECT_EQ(r.out, "2027-01-01 08:00        3 B  a.md\nNo account set up yet; jt NOTE asks for one.\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::slurp(home.note("jt.conf")), "<missing>");
}

}  // namespace
}  // namespace jt
