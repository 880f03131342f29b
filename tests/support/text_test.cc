#include "support/text.h"

#include <gtest/gtest.h>

namespace jt {
namespace {

TEST(TrimSpace, RemovesEveryUnicodeWhiteSpaceButNotZeroWidthSpace) {
  const char* spaces[] = {" ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
                          "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
                          "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
                          "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                          "\xE3\x80\x80"};
  for (const char* sp : spaces) {
    std::string s = std::string(sp) + sp + "a b" + sp;
    EXPECT_EQ(trimSpace(s), "a b") << "space bytes of length " << strlen(sp);
  }
  EXPECT_EQ(trimSpace("\xE2\x80\x8B" "x" "\xE2\x80\x8B"), "\xE2\x80\x8B" "x" "\xE2\x80\x8B");
  // A lone continuation byte that looks like the tail of U+00A0 stays.
  EXPECT_EQ(trimSpace("x\xA0"), "x\xA0");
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
  for (const auto& c : cases) {
    EXPECT_EQ(percentEncodeSegment(c.in), c.out);
    EXPECT_EQ(percentDecode(c.out).value_or("<fail>"), c.in);
  }
  EXPECT_EQ(percentDecode("a%2fb%2F+").value_or("<fail>"), "a/b/+");
  EXPECT_FALSE(percentDecode("bad%zz.md"));
  EXPECT_FALSE(percentDecode("x%4"));
  EXPECT_FALSE(percentDecode("x%"));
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
  EXPECT_EQ(base64Decode("Zm9v\nYm\r\nFy\n").value_or("<fail>"), "foobar");
  const char* broken[] = {"Zm9", "Zm9vY", "Zm=v", "Z===", "Zg==Zg==", "Zm9v!mFy"};
  for (const char* b : broken) EXPECT_FALSE(base64Decode(b)) << b;
}

}  // namespace
}  // namespace jt
