#pragma once
// Unbuffered standard streams and line reading from file descriptor 0 that
// never consumes past the current line, so prompts, the delete question and the
// editor can share one piped input.

#include <optional>
#include <string>
#include <string_view>

namespace jt {

/// Writes all bytes to standard output at once (no buffering).
void writeOut(std::string_view s);
/// Writes all bytes to standard error at once.
void writeErr(std::string_view s);

/// Shows one line of status on standard error, rewritten in place, when
/// standard error is a terminal (otherwise nothing). It is cut to the
/// terminal's width, and any other output erases it first. With TERM=dumb it
/// is drawn and erased with carriage returns and blanks only.
void showStatus(std::string_view text);

/// `text` (escaped: one cell per UTF-8 character) cut to `columns` cells in
/// the middle, with "…" where the cut is, so both ends stay visible.
std::string fitColumns(std::string_view text, size_t columns);
/// Erases the status line, if one is shown.
void clearStatus();

/// Reads one line from fd 0 up to and including its line feed, one byte at a
/// time. Returns nothing at end of input (or on a read error) when no byte
/// was read; a last line without line feed is returned as it is.
std::optional<std::string> readLineStdin();

/// Reads fd 0 to its end. Nothing (with the reason in `error`) when it holds
/// more than `limit` bytes or cannot be read.
std::optional<std::string> readAllStdin(size_t limit, std::string* error);

}  // namespace jt
