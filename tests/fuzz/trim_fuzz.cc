// Unicode trimming: the result is the input less a prefix and a suffix, and
// neither of its ends is any of the 25 White_Space characters.

#include "fuzz/check.h"
#include "support/text.h"

namespace {

// The White_Space property, written out here apart from the code under test.
constexpr std::string_view kSpaces[] = {
    " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool startsWithSpace(std::string_view s) {
  for (std::string_view sp : kSpaces)
    if (s.starts_with(sp)) return true;
  return false;
}

bool endsWithSpace(std::string_view s) {
  for (std::string_view sp : kSpaces)
    if (s.ends_with(sp)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = jt::fuzz::bytes(data, size);

  const std::string left = jt::trimSpaceLeft(input);
  const std::string right = jt::trimSpaceRight(input);
  const std::string both = jt::trimSpace(input);
  JT_FUZZ_CHECK(input.ends_with(left) && !startsWithSpace(left));
  JT_FUZZ_CHECK(input.starts_with(right) && !endsWithSpace(right));
  JT_FUZZ_CHECK(std::string_view(left).starts_with(both));
  JT_FUZZ_CHECK(!startsWithSpace(both) && !endsWithSpace(both));
  JT_FUZZ_CHECK(jt::trimSpace(both) == both);
  // Either order of the two ends gives the same text.
  JT_FUZZ_CHECK(jt::trimSpaceLeft(right) == both);
  return 0;
}
