// Percent coding: decoding undoes the segment escape for any bytes; the
// escape leaves only its own characters; decoding never grows a text.

#include "fuzz/check.h"
#include "support/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = jt::fuzz::bytes(data, size);

  const std::string encoded = jt::percentEncodeSegment(input);
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      JT_FUZZ_CHECK(i + 2 < encoded.size());
      for (char h : {encoded[i + 1], encoded[i + 2]}) JT_FUZZ_CHECK((h >= '0' && h <= '9') || (h >= 'A' && h <= 'F'));
      i += 2;
      continue;
    }
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    JT_FUZZ_CHECK(plain || std::string_view("-._~$&+:=@").find(c) != std::string_view::npos);
  }
  const std::optional<std::string> back = jt::percentDecode(encoded);
  JT_FUZZ_CHECK(back && *back == input);

  if (const std::optional<std::string> decoded = jt::percentDecode(input)) {
    JT_FUZZ_CHECK(decoded->size() <= input.size());
    if (input.find('%') == std::string_view::npos) JT_FUZZ_CHECK(*decoded == input);
  }
  return 0;
}
