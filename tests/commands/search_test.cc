// jt -g: the lines of the notes that hold a text, found without settings or
// a remote.
#include "commands/search.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/note_home.h"
#include "support/pty.h"
#include "support/run_jt.h"

namespace jt {
namespace {

using test::NoteHome;
using test::RunResult;

TEST(FindAll, SmartCase) {
  struct Case { const char* line; const char* needle; std::vector<size_t> at; } cases[] = {
      {"Todo: buy TODO list todo", "todo", {0, 10, 20}},  // lower case: any case
      {"Todo: buy TODO list todo", "TODO", {10}},         // a capital: exactly
      {"Todo: buy TODO list todo", "Todo", {0}},
      {"aaaa", "aa", {0, 2}},                             // no overlaps
      {"café Café", "café", {0, 6}},                      // bytes after ASCII kept
      {"nothing here", "x", {}},
      {"empty needle", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<size_t> at;
    EXPECT_EQ(findAll(c.line, c.needle, &at), !c.at.empty()) << c.line << " / " << c.needle;
    EXPECT_EQ(at, c.at) << c.line << " / " << c.needle;
  }
}

TEST(Search, PrintsNameLineAndTextOfEveryMatch) {
  NoteHome home;  // no jt.conf: searching needs no account
  test::writeFile(home.note("ideas.md"), "first\nBuy milk\r\nnothing\nmilk again");
  test::writeFile(home.note("trips/lyon.md"), "no match\nmilk in Lyon\n");
  test::writeFile(home.note("esc.md"), "milk \x1b]0;title\x07 end\n");
  // Never jt's own files, the trash or the settings.
  test::writeFile(home.note("jt.conf"), "GIT_OWNER=milk\n");
  test::writeFile(home.note(".jt-trash/20270101/old.md"), "milk\n");
  test::writeFile(home.note(".jt-state"), "jt sync state 1\nremote milk\n");
  test::writeFile(home.note("notes.txt"), "milk\n");
  RunResult r = home.run({"-g", "milk"});
  EXPECT_EQ(r.out,
            "esc.md:1: milk \\x1b]0;title\\x07 end\n"
            "ideas.md:2: Buy milk\n"
            "ideas.md:4: milk again\n"
            "trips/lyon.md:2: milk in Lyon\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(pathExists(home.note("jt.conf.tmp")));

  // A capital makes the case count; nothing found is status 1, as grep.
  r = home.run({"-g", "Milk"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);

  r = home.run({"-g"});
  EXPECT_EQ(r.out, "Usage: jt -g TEXT\n");
  EXPECT_EQ(r.status, 0);
  r = home.run({"-g", "buy", "milk"});
  EXPECT_EQ(r.err, "jt: too many words (milk); quote a text that has blanks, as in jt -g 'buy milk'\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(home.run({"-g", "buy milk"}).out, "ideas.md:2: Buy milk\n");
}

// A line of any length is searched without holding the note in memory:
// the match at its end is found.
TEST(Search, FindsTextInAVeryLongLine) {
  NoteHome home;
  test::writeFile(home.note("big.md"), std::string(3 << 20, 'x') + "needle\n" + "second needle\n");
  RunResult r = home.run({"-g", "needle"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("big.md:1: "), std::string::npos);
  EXPECT_NE(r.out.find("big.md:2: second needle\n"), std::string::npos);
}

TEST(Search, HighlightsOnATerminalUnlessNoColor) {
  NoteHome home;
  test::writeFile(home.note("ideas.md"), "a milk b\n");
  {
    test::Terminal term({"-g", "milk"}, home.home());
    int status = term.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term.seen();
    EXPECT_NE(term.seen().find("ideas.md:1: a \x1b[1;31mmilk\x1b[m b"), std::string::npos) << term.seen();
  }
  test::Terminal term({"-g", "milk"}, home.home(), {{"NO_COLOR", "1"}});
  term.wait();
  EXPECT_NE(term.seen().find("ideas.md:1: a milk b"), std::string::npos) << term.seen();
  EXPECT_EQ(term.seen().find("\x1b["), std::string::npos) << term.seen();
}

}  // namespace
}  // namespace jt
