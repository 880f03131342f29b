// Terminal escaping: whatever comes in, what goes out is one line of valid
// UTF-8 within the cap, with no control character and no bidirectional
// control; plain printable text within the cap comes out unchanged. The first
// byte of the input is also tried as a small cap.

#include <vector>

#include "fuzz/check.h"
#include "support/escape.h"

namespace {

// Strict UTF-8, decoded here apart from the code under test: the length
// from the lead byte, then the value checked against the shortest form.
bool validUtf8(std::string_view s, std::vector<char32_t>& codePoints) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) {
      unsigned char d = s[i + k];
      if ((d >> 6) != 0x2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (len > 1 && cp < kShortest[len]) return false;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    codePoints.push_back(cp);
    i += len;
  }
  return true;
}

void checkLine(std::string_view in, std::string_view out, size_t cap) {
  JT_FUZZ_CHECK(out.size() <= cap);
  std::vector<char32_t> cps;
  JT_FUZZ_CHECK(validUtf8(out, cps));
  for (char32_t cp : cps) {
    JT_FUZZ_CHECK(cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F));
    JT_FUZZ_CHECK(!(cp >= 0x202A && cp <= 0x202E) && !(cp >= 0x2066 && cp <= 0x2069));
    JT_FUZZ_CHECK(cp != 0x200E && cp != 0x200F && cp != 0x061C && cp != 0x2028 && cp != 0x2029);
  }
  bool plain = in.size() <= cap;
  for (unsigned char c : in) plain = plain && c >= 0x20 && c < 0x7F;
  if (plain) JT_FUZZ_CHECK(out == in);
  if (out.size() < cap && !out.ends_with("...")) JT_FUZZ_CHECK(in.size() <= out.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = jt::fuzz::bytes(data, size);
  checkLine(input, jt::escapeForTerminal(input), jt::kDisplayCap);
  if (size > 0) {
    const size_t cap = data[0];
    checkLine(input.substr(1), jt::escapeForTerminal(input.substr(1), cap), cap);
  }
  return 0;
}
