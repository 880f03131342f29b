#pragma once
// Making text that came from outside safe to print on one terminal line.

#include <cstddef>
#include <string>
#include <string_view>

namespace jt {

inline constexpr size_t kDisplayCap = 300;

/// Control characters become visible escapes; the result is capped.
std::string escapeForTerminal(std::string_view text, size_t cap = kDisplayCap);

}  // namespace jt
