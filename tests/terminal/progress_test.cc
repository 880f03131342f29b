// What a long command shows while it works, on a terminal only.

#include "terminal/progress.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "support/fake_github.h"
#include "support/io.h"
#include "support/note_home.h"
#include "support/pty.h"
#include "support/tcp_proxy.h"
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
  EXPECT_TRUE(seen.ends_with("\r\033[KDownloaded 41 notes.\r\nSync complete.\r\n")) << seen;
  EXPECT_EQ(seen.find("\xE2\x80\xAE"), std::string::npos) << seen;

  NoteHome piped;
  piped.useWebdav(dav.url(), dav.user(), dav.pass());
  RunResult r = piped.run({"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Syncing paths... [KOOFR]\nDownloaded 41 notes.\nSync complete.\n");
  EXPECT_EQ(r.err, "");
}

// Downloads move the count as each one ends, on a slow network too, not
// once they are all asked for; an archive shows its bytes as they come.
TEST(Progress, SyncCountMovesAsDownloadsEnd) {
  WebdavServer dav;
  TcpProxy relay(std::stoi(dav.url().substr(dav.url().rfind(':') + 1)));
  relay.setLatency(200);
  NoteHome home;
  home.useWebdav(relay.through(dav.url()), dav.user(), dav.pass());
  for (int i = 0; i < 12; ++i) writeFile(dav.root() + "/notes/n" + std::to_string(i) + ".md", "note\n");
  Terminal term({"-s"}, home.home(), {{"TERM", "xterm"}});
  int status = term.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term.seen();
  std::set<int> counts;
  for (size_t at = term.seen().find("\rSyncing "); at != std::string::npos; at = term.seen().find("\rSyncing ", at + 1))
    counts.insert(std::stoi(term.seen().substr(at + 9)));
  // Four at a time, each batch a round trip of 200 ms: the line is drawn between them.
  EXPECT_GE(counts.size(), 3u) << term.seen();
  EXPECT_EQ(*counts.begin(), 1) << term.seen();
  EXPECT_TRUE(term.seen().ends_with("Downloaded 12 notes.\r\nSync complete.\r\n")) << term.seen();

  // Notes that come in one archive, large enough for their bytes to count.
  FakeGitHub gh;
  uint32_t x = 12345;
  for (int i = 0; i < 24; ++i) {
    std::string text(size_t{512} << 10, ' ');
    for (char& c : text) c = static_cast<char>('a' + (x = x * 1103515245u + 12345u) % 26);
    gh.putFile("big" + std::to_string(i) + ".md", text);
  }
  NoteHome other;
  other.useGitHub(gh.api(), gh.token());
  Terminal archive({"-s"}, other.home(), {{"TERM", "xterm"}});
  status = archive.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << archive.seen().substr(0, 2000);
  EXPECT_NE(archive.seen().find(" MB"), std::string::npos) << archive.seen().substr(0, 2000);
  EXPECT_GE(gh.count("GET"), 3);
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

// A slow answer and each retry say, on a terminal, what jt is waiting for;
// in a pipe nothing of it shows.
TEST(Progress, SlowAnswersAndRetriesSayWhatJtIsWaitingFor) {
  FakeGitHub gh;
  gh.putFile("ideas.md", "remote\n");
  const std::string host = gh.origin().substr(gh.origin().find("://") + 3);
  const std::string waiting = "waiting for " + host + "\u2026 (attempt ";
  {
    // The first answer takes 1.5 s.
    bool slept = false;
    gh.setOverride([&](const RecordedRequest&) -> std::optional<Reply> {
      if (!slept) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      slept = true;
      return std::nullopt;
    });
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    Terminal term({"-s"}, home.home(), {{"TERM", "xterm"}});
    int status = term.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term.seen();
    EXPECT_NE(term.seen().find("\r" + waiting + "1 of 3)\033[K"), std::string::npos) << term.seen();
    EXPECT_EQ(slurp(home.note("ideas.md")), "remote\n");
    gh.clearOverride();
  }
  {
    gh.failNext(2, 503, "GET");
    NoteHome home;
    home.useGitHub(gh.api(), gh.token());
    Terminal term({"-s"}, home.home(), {{"TERM", "xterm"}});
    int status = term.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term.seen();
    EXPECT_NE(term.seen().find(waiting + "2 of 3)"), std::string::npos) << term.seen();
    EXPECT_NE(term.seen().find(waiting + "3 of 3)"), std::string::npos) << term.seen();
    EXPECT_TRUE(term.seen().ends_with("Sync complete.\r\n")) << term.seen();

    gh.failNext(1, 503, "GET");
    NoteHome piped;
    piped.useGitHub(gh.api(), gh.token());
    RunResult r = piped.run({"-s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

// TERM=dumb: the line is drawn and erased with carriage returns and blanks,
// and a long name is cut in the middle so that its end shows.
TEST(Progress, DumbTerminalGetsNoEscapesAndLongNamesKeepTheirEnd) {
  WebdavServer dav;
  const std::string longName = std::string(230, 'n') + "-the-end";
  writeFile(dav.root() + "/notes/" + longName + ".md", "long\n");
  writeFile(dav.root() + "/notes/short.md", "short\n");
  for (const char* term : {"dumb", "xterm"}) {
    SCOPED_TRACE(term);
    NoteHome home;
    home.useWebdav(dav.url(), dav.user(), dav.pass());
    Terminal t({"-s"}, home.home(), {{"TERM", term}});
    int status = t.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << t.seen();
    const std::string& seen = t.seen();
    EXPECT_EQ(seen.find('\033') == std::string::npos, std::string(term) == "dumb") << seen;
    // The pty is 200 columns wide: 199 cells, the cut marked in the middle.
    size_t end = seen.find("-the-end.md");
    ASSERT_NE(end, std::string::npos) << seen;
    size_t start = seen.rfind('\r', end);
    std::string line = seen.substr(start + 1, end + 11 - start - 1);
    EXPECT_TRUE(line.starts_with("Syncing ")) << line;
    EXPECT_NE(line.find("\u2026"), std::string::npos) << line;
    EXPECT_EQ(fitColumns(line, 199), line) << "wider than the terminal";
    EXPECT_EQ(slurp(home.note(longName + ".md")), "long\n");
    EXPECT_TRUE(seen.ends_with("Sync complete.\r\n")) << seen;
  }
}

TEST(FitColumns, CutsInTheMiddle) {
  struct Case { std::string text; size_t columns; std::string fitted; } cases[] = {
      {"short", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"abcdefghijkl", 5, "ab\u2026kl"},
      {"abcdefghijkl", 6, "ab\u2026jkl"},
      {"caf\xc3\xa9-\xc3\xa9t\xc3\xa9-x", 5, "ca\u2026-x"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3, "\xc3\xa9\u2026\xc3\xa9"},
      {"abc", 1, "\u2026"},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fitColumns(c.text, c.columns), c.fitted) << c.text << " " << c.columns;
}

}  // namespace
}  // namespace jt::test
