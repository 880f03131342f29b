#include "support/escape.h"

#include <gtest/gtest.h>

namespace jt {
namespace {

TEST(EscapeForTerminal, MakesOutsideTextOneVisibleLine) {
  struct Case { std::string in; std::string out; } cases[] = {
      // GitHub's answer to an update without "sha", as it really comes.
      {"Invalid request.\n\n\"sha\" wasn't supplied.", "Invalid request.\\n\\n\"sha\" wasn't supplied."},
      // A forged second line must stay on the first.
      {"ok\njt: uploaded everything fine", "ok\\njt: uploaded everything fine"},
      {"50%\rdone", "50%\\rdone"},
      {"a\tb", "a\\tb"},
      {"\x1b[2Kgone", "\\x1b[2Kgone"},                       // erase line
      {"\x1b]0;title\x07rest", "\\x1b]0;title\\x07rest"},     // window title
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b" "31m", "\\u009b31m"},                       // C1 CSI
      {"\xc2\x85", "\\u0085"},                                // C1 NEL
      {"txt.\xe2\x80\xae" "dm", "txt.\\u202edm"},             // RIGHT-TO-LEFT OVERRIDE
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},       // isolates
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
      {"a\xe2\x80\xa8" "b", "a\\u2028b"},                     // LINE SEPARATOR
      // Not UTF-8: a Latin-1 byte, an overlong "/", a surrogate, a cut sequence.
      {"caf\xe9", "caf\\xe9"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"end\xe2\x82", "end\\xe2\\x82"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},           // past U+10FFFF
      // Printable text, non-ASCII included, and backslashes stay as they are.
      {"HTTP 404 Not Found", "HTTP 404 Not Found"},
      {"caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80"},
      {"C:\\notes\\n", "C:\\notes\\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeForTerminal(c.in), c.out) << "in: " << c.in;
}

TEST(EscapeForTerminal, CapsTheLineOnACharacterBoundary) {
  struct Case {
    std::string in;
    size_t cap;
    std::string out;
  } cases[] = {
      {std::string(kDisplayCap, 'a'), kDisplayCap, std::string(kDisplayCap, 'a')},
      {std::string(kDisplayCap + 1, 'a'), kDisplayCap, std::string(kDisplayCap - 3, 'a') + "..."},
      {"abcdefgh", 8, "abcdefgh"},
      {"abcdefghi", 8, "abcde..."},
      // Neither a character nor an escape is split: what does not fit whole goes.
      {"ab\xc3\xa9\xc3\xa9xyz", 8, "ab\xc3\xa9..."},
      {"abcd\nxyz", 8, "abcd..."},
      {"a\x1b" "bcdef", 8, "a\\x1b..."},
      {"\xe2\x80\xae\xe2\x80\xae", 8, "..."},
      {"abc", 2, ".."},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeForTerminal(c.in, c.cap), c.out) << "in: " << c.in;

  // A whole body of line feeds still gives one short line.
  std::string flood = escapeForTerminal(std::string(1 << 20, '\n'));
  EXPECT_EQ(flood.size(), kDisplayCap - 1);  // 148 "\n" escapes, then "..."
  EXPECT_TRUE(flood.ends_with("\\n..."));
}

}  // namespace
}  // namespace jt
