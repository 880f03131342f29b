#pragma once
// Text from outside (a server's message, a reason phrase, a transport error
// that may quote them, a note name from a remote listing) made safe to print
// on one terminal line.

#include <cstddef>
#include <string>
#include <string_view>

namespace jt {

/// Bytes of escaped text a message may quote: a failure stays one short line
/// whatever a server sends.
inline constexpr size_t kDisplayCap = 300;

/// Copies `text`, writing as visible escapes what a terminal would act on or
/// what would make the line read differently from its bytes: C0 controls
/// (\t, \n, \r by name, the others and DEL as \xNN), C1 controls, the
/// bidirectional controls and the line and paragraph separators (\uNNNN),
/// and every byte that is not part of valid UTF-8 (\xNN). A backslash stays
/// as it is. When the escaped text passes `cap` bytes it is cut on a
/// character boundary and ends with "...", the whole within `cap`.
std::string escapeForTerminal(std::string_view text, size_t cap = kDisplayCap);

/// A note name fit for a message.
inline std::string shown(std::string_view name) { return escapeForTerminal(name); }

}  // namespace jt
