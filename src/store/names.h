#pragma once
// Note names made local: a typed name checked and completed, its file under
// the notes directory, and the file's digest. The rules themselves are in
// support/note_names.h.

#include <optional>
#include <string>
#include <string_view>

#include "support/note_names.h"

namespace jt {

class Report;

/// A path inside the notes directory (as tab completion gives it:
/// /home/u/jt/ideas.md) made the note's name; any other text as it is.
std::string notePathToName(std::string_view raw);

/// completeName of notePathToName; or nothing, once `report` said "Invalid
/// name" and the rule it broke (and so holds status 1).
std::optional<std::string> sanitize(std::string_view raw, Report& report);

/// notesDir joined with the completed name; throws std::invalid_argument for
/// a name that fails isNoteName.
std::string localPath(std::string_view name);

/// MD5 of the file's content as 32 lower-case hex digits, streamed in fixed
/// chunks; empty text when the file cannot be opened.
std::string fileHash(const std::string& path);

}  // namespace jt
