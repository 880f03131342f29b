// What an error answer says, quoted in a message: any body gives a short
// piece of itself, trimmed.

#include "fuzz/check.h"
#include "remote/shared.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = jt::fuzz::bytes(data, size);
  const std::string said = jt::answerText(body);
  const std::string_view ellipsis = "\u2026";
  JT_FUZZ_CHECK(said.size() <= 200 + ellipsis.size());
  // A piece of the body, or the start of one cut short with an ellipsis.
  std::string_view kept = said;
  if (body.find(kept) == std::string_view::npos) {
    JT_FUZZ_CHECK(kept.ends_with(ellipsis));
    kept.remove_suffix(ellipsis.size());
    JT_FUZZ_CHECK(body.find(kept) != std::string_view::npos);
  }
  JT_FUZZ_CHECK(kept.empty() || (kept.front() != ' ' && kept.back() != ' ' && kept.back() != '\n'));
  return 0;
}
