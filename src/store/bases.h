#pragma once
// The base texts: for each synced text note, the bytes both sides last
// agreed on, so that two edits can be merged without asking the remote for
// them. They live in ~/jt/.jt-base/, a dot-folder that is never listed or
// synced, by git blob id (the digest the sync state records), so equal
// texts are kept once: the small ones together in one file ("pack"), each
// larger one in a file named by its id. Every text is checked against its
// id on reading, so a base is never flushed: a crash costs a merge at most.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jt {

/// notesDir joined with ".jt-base".
std::string basesDir();

/// Keeps the bytes of a note's local file as the base whose blob id is
/// `digest`, when the file holds exactly those bytes and is small enough to
/// be merged. A base already kept is left as it is. False (with `error`)
/// only when writing failed; a note that is not a mergeable text is no error.
bool keepBase(const std::string& name, const std::string& digest, std::string* error);

/// The same for many notes (name, digest) at once: one write for them all.
bool keepBases(const std::vector<std::pair<std::string, std::string>>& notes, std::string* error);

/// The same from bytes in memory (a merge result, a text fetched by its id).
bool keepBaseBytes(std::string_view bytes, std::string* error);

/// The base text of `digest`, when it is kept and still has that id.
std::optional<std::string> readBase(const std::string& digest);

/// Removes every base that no digest of `needed` names.
void pruneBases(const std::set<std::string>& needed);

}  // namespace jt
