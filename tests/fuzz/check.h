#pragma once
// What every fuzz target shares: an invariant check that stops the run with
// the input (libFuzzer saves it as a crash file) when it does not hold.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#define JT_FUZZ_CHECK(condition)                                                                    \
  do {                                                                                              \
    if (!(condition)) {                                                                             \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__);       \
      std::abort();                                                                                 \
    }                                                                                               \
  } while (0)

namespace jt::fuzz {

inline std::string_view bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// Splits the input at its first line feed: two texts from one input, e.g. a
/// secret and the text to mask. Without a line feed the second is empty.
inline std::pair<std::string_view, std::string_view> splitLine(std::string_view input) {
  size_t lf = input.find('\n');
  if (lf == std::string_view::npos) return {input, {}};
  return {input.substr(0, lf), input.substr(lf + 1)};
}

}  // namespace jt::fuzz
