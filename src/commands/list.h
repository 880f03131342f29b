#pragma once
// jt -l [TEXT]: the notes here and those the last sync saw on the remote.

#include <string_view>

namespace jt {

/// Lists the notes, newest first, with date, size and what is not in sync
/// yet; with a `text`, only the names that hold it. Sends no request: what
/// the remote holds is what the last sync saw. Returns the exit status (1
/// when `text` matched no name). Without an `account` (none set up yet)
/// the local notes are listed alone.
int listNotesCommand(std::string_view text, bool account);

}  // namespace jt
