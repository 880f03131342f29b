/*
 * Pins down the text helpers byte by byte: trimming, percent, Base64 and JSON coding, time
 * formatting and parsing, case-blind comparison and line splitting. Most tests run a table of
 * inputs and expected results through one loop, and print the input where a failure would not show
 * it. Decoders return an optional, so tests put "<fail>" in place of a refusal to compare it as
 * plain text. The time formatting test changes TZ for the whole process through a guard object
 * that restores it.
 */
#include "support/text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace jt {
namespace {

TEST(TrimSpace, RemovesEveryUnicodeWhiteSpaceButNotZeroWidthSpace) {
  // The code points with Unicode's White_Space property, in UTF-8, from one byte long (tab) to
  // three (U+3000).
  const char* spaces[] = {" ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
                          "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
                          "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
                          "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                          "\xE3\x80\x80"};
  for (const char* sp : spaces) {
    // Two in front show that trimming repeats, and the blank between a and b must survive.
    std::string s = std::string(sp) + sp + "a b" + sp;
    EXPECT_EQ(trimSpace(s), "a b") << "space bytes of length " << strlen(sp);
  }
  EXPECT_EQ(trimSpace("\xE2\x80\x8B" "x" "\xE2\x80\x8B"), "\xE2\x80\x8B" "x" "\xE2\x80\x8B");
  // A lone continuation byte that looks like the tail of U+00A0 stays.
  EXPECT_EQ(trimSpace("x\xA0"), "x\xA0");
  // Its bytes C3 A0 end like U+00A0's C2 A0, so trimming single bytes from the back would cut the
  // letter in half.
  EXPECT_EQ(trimSpace("\xC3\xA0"), "\xC3\xA0");  // à is not a space
  EXPECT_EQ(trimSpace(" \r\n"), "");
}

TEST(PercentCoding, SegmentEscapesAndDecodes) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"ideas.md", "ideas.md"},
      {"work/plan a.md", "work%2Fplan%20a.md"},
      {"$&+:=@~-._", "$&+:=@~-._"},
      {"a;b,c?#%", "a%3Bb%2Cc%3F%23%25"},
      {"\xC3\xBC", "%C3%BC"},
  };
  // Each row is checked both ways, so what the encoder writes must decode to the very bytes it
  // came from.
  for (const auto& c : cases) {
    EXPECT_EQ(percentEncodeSegment(c.in), c.out);
    EXPECT_EQ(percentDecode(c.out).value_or("<fail>"), c.in);
  }
  // Lower-case hex digits are read although the encoder writes capitals, and '+' stays a plus:
  // this is path coding, not form coding, where it means a blank.
  EXPECT_EQ(percentDecode("a%2fb%2F+").value_or("<fail>"), "a/b/+");
  // A malformed or cut-off escape refuses the whole text instead of passing through as it stands.
  EXPECT_FALSE(percentDecode("bad%zz.md"));
  EXPECT_FALSE(percentDecode("x%4"));
  EXPECT_FALSE(percentDecode("x%"));
  // Built with a length, because a plain literal would end at the NUL and compare as empty.
  EXPECT_EQ(percentDecode("%00").value_or("<fail>"), std::string(1, '\0'));
}

TEST(Base64, RoundTripsAndRejectsBrokenText) {
  const char* samples[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x10"};
  for (const char* s : samples) {
    std::string encoded = base64Encode(s);
    EXPECT_EQ(encoded.size() % 4, 0u);
    EXPECT_EQ(base64Decode(encoded).value_or("<fail>"), s);
  }
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  // Line breaks are skipped wherever they fall, even inside a group of four.
  EXPECT_EQ(base64Decode("Zm9v\nYm\r\nFy\n").value_or("<fail>"), "foobar");
  // In turn: two lengths that are no multiple of four, padding before data, too much padding, data
  // after padding, and a character outside the alphabet.
  const char* broken[] = {"Zm9", "Zm9vY", "Zm=v", "Z===", "Zg==Zg==", "Zm9v!mFy"};
  for (const char* b : broken) EXPECT_FALSE(base64Decode(b)) << b;
}

// Three bytes make four characters, so pieces of a multiple of three need no padding until the
// last one. The ends 1000, 999 and 998 leave remainders 1, 0 and 2, which covers each form of
// padding.
TEST(Base64, EncodedInPiecesOfThreeBytesIsTheWholeEncoded) {
  std::string bytes;
  // 7 shares no factor with 256, so the low bytes run through all 256 values before they repeat.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
  for (size_t piece : {3u, 6u, 300u, 999u}) {
    for (size_t end : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
      std::string out;
      std::string_view rest = std::string_view(bytes).substr(0, end);
      while (!rest.empty()) {
        appendBase64(out, rest.substr(0, piece));
        // The last piece may be shorter, and remove_prefix must not be asked for more than is
        // left.
        rest.remove_prefix(std::min(piece, rest.size()));
      }
      EXPECT_EQ(out, base64Encode(bytes.substr(0, end))) << piece << " " << end;
      EXPECT_EQ(base64Decode(out).value_or("<fail>"), bytes.substr(0, end));
    }
  }
  EXPECT_EQ(base64Encode("f"), "Zg==");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
}

TEST(PercentCoding, EncodesExactlyTheBytesItIsToldTo) {
  // Takes an unsigned char so that 0xFF compares as 255; as a negative char it would count as
  // below 0x20 and be escaped.
  auto blanks = [](unsigned char c) { return c <= 0x20 || c == '%'; };
  // The literals are split after \xFF because 'c' is a hex digit and would be read into the
  // escape.
  EXPECT_EQ(percentEncodeIf("a b%\x01\xFF" "c", blanks), "a%20b%25%01\xFF" "c");
  EXPECT_EQ(percentEncodeIf("", blanks), "");
  EXPECT_EQ(percentEncodeIf(std::string_view("\0", 1), blanks), "%00");
}

// Slash differs from Plain in escaping '/'. Body escapes '<', '>', '&' and U+2028, and turns a
// byte that is not valid UTF-8 into U+FFFD, which the other two pass on unchanged.
TEST(JsonEscape, EachStyleEscapesWhatItsReadersExpect) {
  struct Case {
    std::string in;
    const char* plain;
    const char* slash;
    const char* body;
  } cases[] = {
      {"a/b", "a/b", "a\\/b", "a/b"},
      {"q\"b\\", "q\\\"b\\\\", "q\\\"b\\\\", "q\\\"b\\\\"},
      {std::string("\b\n\x01", 3), "\\b\\n\\u0001", "\\b\\n\\u0001", "\\b\\n\\u0001"},
      {"<&>", "<&>", "<&>", "\\u003c\\u0026\\u003e"},
      {"\xE2\x80\xA8", "\xE2\x80\xA8", "\xE2\x80\xA8", "\\u2028"},
      {"\xC3\xBC", "\xC3\xBC", "\xC3\xBC", "\xC3\xBC"},
      {"a\xFF", "a\xFF", "a\xFF", "a\\ufffd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonEscape(c.in, JsonStyle::Plain), c.plain) << c.in;
    EXPECT_EQ(jsonEscape(c.in, JsonStyle::Slash), c.slash) << c.in;
    EXPECT_EQ(jsonEscape(c.in, JsonStyle::Body), c.body) << c.in;
  }
}

/// Sets TZ for the life of the test and puts the old value back.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    // Copied before setenv, which may overwrite or move what getenv's pointer refers to.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from set to "": the destructor then removes
  // the variable.
  std::optional<std::string> old_;
};

TEST(LocalTime, FormatsInTheLocalZone) {
  const time_t oneYear = 365 * 86400;
  {
    // Lives in its own block, so the old zone is back before the next guard saves it.
    TimeZone utc("UTC0");
    EXPECT_EQ(localTime("%Y-%m-%d %H:%M:%S", oneYear), "1971-01-01 00:00:00");
  }
  // POSIX counts offsets westward, so -2 is ahead of UTC and midnight reads 02:00.
  TimeZone east("XYZ-2");  // two hours east of Greenwich
  EXPECT_EQ(localTime(".conflict-%Y%m%d-%H%M%S", oneYear), ".conflict-19710101-020000");
  EXPECT_EQ(localTime("%H:%M:%S", oneYear + 61), "02:01:01");
}

TEST(IgnoringAsciiCase, ComparesAsciiLettersOnly) {
  struct Case {
    const char *a, *b;
    bool equal, prefix;  // a == b, a starts with b
  } cases[] = {
      {"WWW-Authenticate", "www-authenticate", true, true},
      {"DAV", "dav", true, true},
      {"DAVx", "dav", false, true},
      {"da", "dav", false, false},
      {"", "", true, true},
      {"abc", "", false, true},
      {"[", "{", false, false},  // one letter case apart only among letters
      {"\xC3\x84", "\xC3\xA4", false, false},  // Ä and ä: not ASCII
      {"Required; url=x", "required", false, true},
  };
  // Equality must hold in both orders, a prefix in one. '[' and '{' differ by 0x20 just as 'A' and
  // 'a' do, and so do the last bytes of Ä and ä, so flipping that bit without checking for a
  // letter would match them.
  for (const Case& c : cases) {
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    EXPECT_EQ(startsWithIgnoringAsciiCase(c.a, c.b), c.prefix) << c.a << " / " << c.b;
  }
}

TEST(HttpDate, ReadsTheFormOfDateAndLastModified) {
  struct Case {
    const char* text;
    std::optional<time_t> at;
  } cases[] = {
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 15 Dec 2026 10:15:00 GMT", 1797329700},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sun, 06 Nov 1994 08:49:37", 784111777},  // Retry-After's form without the zone
      {"", std::nullopt},
      {"120", std::nullopt},
      {"2026-12-15T10:15:00Z", std::nullopt},
      {"Tue, 15 Dec", std::nullopt},
  };
  // The epoch itself is a valid answer of 0, so a refusal has to be nullopt.
  for (const Case& c : cases) EXPECT_EQ(httpDate(c.text), c.at) << c.text;
}

TEST(TakeLine, HandsOutOneLineAtATime) {
  struct Case {
    std::string_view text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\r\ntwo", {"one\r", "two"}},
      {"\n\nthree\n", {"", "", "three"}},
  };
  for (const Case& c : cases) {
    // takeLine cuts each line off `rest` itself, and the loop ends when nothing remains. That is
    // why a final '\n' yields no extra empty line, while a '\r' is left to the caller.
    std::string_view rest = c.text;
    std::vector<std::string> lines;
    while (!rest.empty()) lines.emplace_back(takeLine(rest));
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

}  // namespace
}  // namespace jt
