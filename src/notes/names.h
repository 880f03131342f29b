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

/// The completed note name, or nothing when the raw name is invalid.
std::optional<std::string> completeName(std::string_view raw);

/// True when a name from a remote listing may become a local note: it ends
/// in ".md", holds no "..", no control byte, and names none of the program's
/// own files.
bool acceptableListedName(std::string_view name);

/// completeName, or "Invalid name" on standard error and exit status 1.
std::string sanitize(std::string_view raw);

/// notesDir joined with the completed name.
std::string localPath(std::string_view name);

/// MD5 of the file's content as 32 lower-case hex digits, streamed in fixed
/// chunks; empty text when the file cannot be opened.
std::string fileHash(const std::string& path);

}  // namespace jt
