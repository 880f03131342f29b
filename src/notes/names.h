#pragma once
// Note names, their local files and their digests.

#include <optional>
#include <string>
#include <string_view>

namespace jt {

/// Lexical clean of a slash-separated path (runs of "/" become one, "."
/// elements go, "x/.." pairs go, ".." right after the root goes, no trailing
/// "/" except for the root). The empty path cleans to ".".
std::string cleanPath(std::string_view path);

/// Joins two parts with one "/" and cleans the result; an empty part is skipped.
std::string joinPath(std::string_view a, std::string_view b);

/// The completed note name, or nothing when the raw name is invalid: it
/// holds "..", a control byte (C0 or DEL), or is exactly "jt.conf".
std::optional<std::string> completeName(std::string_view raw);

/// True for a name from a remote listing that may become a local file: it
/// ends in ".md", holds no "..", no control byte, no path element "jt.conf"
/// and none starting with ".jt-" (the program's own dot-files and temporary
/// files), and is not made of slashes and dots only.
bool acceptableListedName(std::string_view name);

/// completeName, or "Invalid name" on standard error and exit status 1.
std::string sanitize(std::string_view raw);

/// notesDir joined with the completed name.
std::string localPath(std::string_view name);

/// MD5 of the file's content as 32 lower-case hex digits, streamed in fixed
/// chunks; empty text when the file cannot be opened.
std::string fileHash(const std::string& path);

}  // namespace jt
