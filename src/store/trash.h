#pragma once
// The trash of the local store: every text that jt displaces from the notes
// directory (a note replaced by a pull, one removed because the remote lost
// it, the local half of a delete) is kept in ~/jt/.jt-trash/<date>/ under its
// own name for at least kTrashDays days, never listed or synced.

#include <string>
#include <vector>

namespace jt {

/// Days a text stays in the trash at least; older day folders may go.
constexpr int kTrashDays = 30;

/// notesDir joined with ".jt-trash": one folder per day below it.
std::string trashDir();

/// Moves the file at `from` (the note `name`'s text) into today's trash
/// folder, under the note's name or with "-2", "-3"... when that is taken;
/// `where` gets its path there.
bool moveIntoTrash(const std::string& from, const std::string& name, std::string* where, std::string* error);

/// Keeps the file at `path` (the note `name`'s text, about to be replaced) in
/// today's trash without moving it: a second link to it, or a copy where the
/// file system has no hard links. A trash file of today that is that very
/// file already (kept by a run that stopped before the replacement) counts.
/// With `durable` the trash entry is on disk when this returns; without, the
/// next flushAll() puts it there. `where` gets its path.
bool linkIntoTrash(const std::string& path, const std::string& name, bool durable, std::string* where,
                   std::string* error);

/// Empties the trash of its day folders ("YYYY-MM-DD", as jt names them) more
/// than kTrashDays days old; anything else in the trash stays. Returns why
/// each one that should have gone stayed.
std::vector<std::string> pruneTrash();

}  // namespace jt
