// Base64: every byte string comes back from its encoding, and decoding any
// text never fails in any other way than saying "not base64".

#include "fuzz/check.h"
#include "support/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = jt::fuzz::bytes(data, size);

  const std::string encoded = jt::base64Encode(input);
  JT_FUZZ_CHECK(encoded.size() == (input.size() + 2) / 3 * 4);
  const std::optional<std::string> back = jt::base64Decode(encoded);
  JT_FUZZ_CHECK(back && *back == input);

  if (const std::optional<std::string> decoded = jt::base64Decode(input)) {
    // Line breaks aside, valid text is exactly as long as the encoding of
    // what it decodes to (only the unused low bits may differ).
    std::string bare;
    for (char c : input)
      if (c != '\n' && c != '\r') bare += c;
    JT_FUZZ_CHECK(jt::base64Encode(*decoded).size() == bare.size());
  }
  return 0;
}
