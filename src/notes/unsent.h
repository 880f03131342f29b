#pragma once
// Notes whose local changes did not reach the remote yet. They are listed in
// one small dot-file in the notes directory; while a note is listed, no pull
// may overwrite or remove its local file, and the next edit uploads it.

#include <set>
#include <string>
#include <string_view>

namespace jt {

/// The state file: notesDir joined with ".jt-unsent".
std::string unsentPath();

/// The key a note is recorded under: its name cleaned and taken relative to
/// notesDir, so "ideas.md", "./ideas.md" and "/ideas.md" are one note.
std::string unsentKey(std::string_view name);

/// The keys held by the state file's text: one per line, with "\\", "\n" and
/// "\r" escaped by a backslash. Empty and malformed lines are skipped.
std::set<std::string> parseUnsent(std::string_view text);

/// The text parseUnsent reads back as `keys`.
std::string formatUnsent(const std::set<std::string>& keys);

/// The recorded keys. A missing, empty or unreadable file records nothing.
std::set<std::string> loadUnsent();

/// True when the note is recorded as unsent.
bool isUnsent(std::string_view name);

/// Records the note as unsent (`unsent` true) or clears its record. The file is
/// replaced atomically, and removed when nothing is left in it. Returns false,
/// with the reason in `error`, when the change could not be stored.
bool markUnsent(std::string_view name, bool unsent, std::string* error = nullptr);

}  // namespace jt
