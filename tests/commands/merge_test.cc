// Three-way merges of note texts: edits apart are combined, edits that
// touch are refused, and no line either side wrote is ever dropped.
#include "commands/merge.h"

#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace jt {
namespace {

// Cuts the text at each LF into a multiset, so order is lost but repeats are kept. A last line
// without a line end still counts, and empty text gives an empty set.
std::multiset<std::string> linesOf(std::string_view text) {
  std::multiset<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    // Without this, a line from a CRLF side would not be found in an LF merge: "a\r" and "a" must
    // count as the same line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.insert(line);
  }
  return lines;
}

/// Every line a side added to the base is in the merge.
void expectKeepsEveryAddedLine(std::string_view base, std::string_view side, std::string_view merged) {
  std::multiset<std::string> before = linesOf(base), have = linesOf(merged);
  for (const std::string& line : linesOf(side)) {
    // Base lines are not demanded, since the other side may have deleted them: when local drops
    // "one", the remote still holds it, yet the merge rightly lacks it.
    if (before.count(line) > 0) continue;
    // Presence is enough, not the number of copies: when both sides append "same", the merge holds
    // it once and both checks pass.
    EXPECT_GT(have.count(line), 0u) << "lost line: " << line;
  }
}

TEST(Merge, CombinesEditsThatDoNotTouch) {
  const std::string base = "title\n\none\ntwo\nthree\nfour\nfive\nsix\nlast line with a tpyo\n";
  // One unchanged line is enough to keep edits apart: in the deletion case the blank second line
  // stands between "title!" and the removed "one" to "three".
  struct Case { std::string name, local, remote, merged; } cases[] = {
      {"additions at both ends", "new first\n" + base, base + "new last\n", "new first\n" + base + "new last\n"},
      {"edits of distant lines", "TITLE\n\none\ntwo\nthree\nfour\nfive\nsix\nlast line with a tpyo\n",
       "title\n\none\ntwo\nthree\nfour\nfive\nsix\nlast line with a typo\n",
       "TITLE\n\none\ntwo\nthree\nfour\nfive\nsix\nlast line with a typo\n"},
      {"a paragraph deleted, a distant line edited", "title\n\nfour\nfive\nsix\nlast line with a tpyo\n",
       "title!\n\none\ntwo\nthree\nfour\nfive\nsix\nlast line with a tpyo\n",
       "title!\n\nfour\nfive\nsix\nlast line with a tpyo\n"},
      {"both make the same change", base + "same\n", base + "same\n", base + "same\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Merged m = mergeTexts(base, c.local, c.remote);
    // Stops the whole test here, as the text checks below mean something only for a clean merge.
    ASSERT_EQ(m.result, Merged::Clean) << m.detail;
    EXPECT_EQ(m.text, c.merged);
    expectKeepsEveryAddedLine(base, c.local, m.text);
    expectKeepsEveryAddedLine(base, c.remote, m.text);
    EXPECT_EQ(m.text.find("<<<<<<<"), std::string::npos);
  }
}

TEST(Merge, EditsThatTouchAreLeftToKeepBoth) {
  const std::string base = "a\nb\nc\nd\n";
  struct Case { std::string name, local, remote; } cases[] = {
      {"the same line", "a\nB here\nc\nd\n", "a\nB there\nc\nd\n"},
      {"adjacent lines", "a\nB\nc\nd\n", "a\nb\nC\nd\n"},
      {"an edit against a deletion", "a\nB\nc\nd\n", "a\nc\nd\n"},
      {"two additions at the same place", "a\nb\nmine\nc\nd\n", "a\nb\ntheirs\nc\nd\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Merged m = mergeTexts(base, c.local, c.remote);
    EXPECT_EQ(m.result, Merged::Overlap);
    // A refused merge hands back no half-merged text.
    EXPECT_EQ(m.text, "");
  }
}

TEST(Merge, LineEndsAndTheLastLineEndAreKept) {
  struct Case { std::string name, base, local, remote; Merged::Result result; std::string merged; } cases[] = {
      {"CRLF on all sides", "a\r\nb\r\nc\r\nd\r\ne\r\n", "A\r\nb\r\nc\r\nd\r\ne\r\n", "a\r\nb\r\nc\r\nd\r\nE\r\n",
       Merged::Clean, "A\r\nb\r\nc\r\nd\r\nE\r\n"},
      {"one side changed only the line ends", "a\nb\nc\nd\ne\n", "a\r\nb\r\nc\r\nd\r\ne\r\n", "a\nb\nc\nd\nE\n",
       Merged::Clean, "a\r\nb\r\nc\r\nd\r\nE\r\n"},
      {"the other side did", "a\nb\nc\nd\ne\n", "A\nb\nc\nd\ne\n", "a\r\nb\r\nc\r\nd\r\ne\r\n", Merged::Clean,
       "A\r\nb\r\nc\r\nd\r\ne\r\n"},
      {"no last line end anywhere", "a\nb\nc\nd\ne", "A\nb\nc\nd\ne", "a\nb\nc\nd\nE", Merged::Clean,
       "A\nb\nc\nd\nE"},
      {"the last line end dropped on one side", "a\nb\nc\nd\ne\n", "A\nb\nc\nd\ne\n", "a\nb\nc\nd\ne",
       Merged::Clean, "A\nb\nc\nd\ne"},
      {"the last line end added on one side", "a\nb\nc\nd\ne", "a\nb\nc\nd\ne\n", "a\nb\nc\nd\nE", Merged::Clean,
       "a\nb\nc\nd\nE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Merged m = mergeTexts(c.base, c.local, c.remote);
    ASSERT_EQ(m.result, c.result) << m.detail;
    // Compares exact bytes, so a wrong CR or last line end fails here, though linesOf would hide
    // it.
    EXPECT_EQ(m.text, c.merged);
  }
}

TEST(Merge, WhatIsNotTextOrTooLargeIsNotMerged) {
  const std::string text = "a\nb\nc\n";
  // The explicit length carries the NUL into the string; built from the bare literal, it would end
  // at "a\nb" and pass as text.
  EXPECT_EQ(mergeTexts(text, std::string("a\nb\0x\nc\n", 9), text + "d\n").result, Merged::NotText);
  // The bytes 0xff and 0xfe never occur in valid UTF-8.
  EXPECT_EQ(mergeTexts(text, text, "a\nb\n\xff\xfe\n").result, Merged::NotText);
  EXPECT_EQ(mergeTexts(std::string("\0", 1), text, text).result, Merged::NotText);
  // One byte over the limit, and plain letters, so that only the size can be the reason for
  // refusal.
  const std::string big(kMergeLimit + 1, 'x');
  EXPECT_EQ(mergeTexts(text, big, text).result, Merged::TooLarge);
  EXPECT_EQ(mergeTexts(big, text, text).result, Merged::TooLarge);
}

}  // namespace
}  // namespace jt
