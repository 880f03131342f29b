// What a long command shows while it works, on a terminal only.

#include "notes/progress.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/fake_github.h"
#include "support/note_home.h"
#include "support/pty.h"
#include "support/webdav_server.h"

namespace jt::test {
namespace {

TEST(ByteCount, ReadsLikeAPerson) {
  EXPECT_EQ(byteCount(0), "0 B");
  EXPECT_EQ(byteCount(1023), "1023 B");
  EXPECT_EQ(byteCount(1536), "1.5 kB");
  EXPECT_EQ(byteCount(50u << 20), "50.0 MB");
}

// A sync counts the notes in one line that it rewrites and erases; standard
// output says just what it says in a pipe.
TEST(Progress, SyncCountsNotesOnATerminalAndNeverInAPipe) {
  WebdavServer dav;
  NoteHome home;
  home.useWebdav(dav.url(), dav.user(), dav.pass());
  for (int i = 0; i < 40; ++i) writeFile(dav.root() + "/notes/n" + std::to_string(i) + ".md", "note\n");
  writeFile(dav.root() + "/notes/esc\xE2\x80\xAE.md", "a name that reverses text\n");

  Terminal term({"-s"}, home.home());
  int status = term.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term.seen();
  const std::string& seen = term.seen();
  EXPECT_TRUE(seen.starts_with("Syncing paths... [KOOFR]\r\n")) << seen;
  EXPECT_NE(seen.find("\rSyncing 1/41 "), std::string::npos) << seen;
  // Erased before the last line, which stands alone.
  EXPECT_TRUE(seen.ends_with("\r\033[KSync complete.\r\n")) << seen;
  EXPECT_EQ(seen.find("\xE2\x80\xAE"), std::string::npos) << seen;

  NoteHome piped;
  piped.useWebdav(dav.url(), dav.user(), dav.pass());
  RunResult r = piped.run({"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Syncing paths... [KOOFR]\nSync complete.\n");
  EXPECT_EQ(r.err, "");
}

// A large note shows how many of its bytes have gone.
TEST(Progress, LargeNoteCountsBytes) {
  FakeGitHub gh;
  NoteHome home;
  home.useGitHub(gh.api(), gh.token());
  gh.putFile("big.md", std::string(size_t{12} << 20, 'b'));
  home.script("editor", "printf 'more\\n' >> \"$1\"\n");
  Terminal term({"big"}, home.home(), {{"EDITOR", home.binDir() + "/editor"}});
  int status = term.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term.seen().substr(0, 2000);
  EXPECT_NE(term.seen().find("big.md "), std::string::npos);
  EXPECT_NE(term.seen().find(" of 12.0 MB"), std::string::npos);
  EXPECT_TRUE(term.seen().ends_with("\r\033[K")) << term.seen().substr(term.seen().size() - 200);
  EXPECT_EQ(gh.file("big.md")->size(), (size_t{12} << 20) + 5);

  home.scriptEditor("exit 0\n");
  RunResult r = home.run({"big"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace jt::test
