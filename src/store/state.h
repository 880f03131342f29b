#pragma once
// The sync state: for every note that jt pulled or pushed, the remote version
// it saw and the digest of the local bytes at that moment. A note whose local
// bytes still have that digest holds nothing that the remote lacks; any other
// local note (changed since, or never synced) is never replaced or removed by
// a pull. The state is one dot-file in the notes directory, changed only
// under the store's lock and always replaced whole.
//
// Its text, one record per line, fields separated by one blank, each field
// percent-escaped (bytes up to the blank, "%" and DEL) and "-" when empty:
//
//   jt sync state 1
//   remote <identity of one remote>
//   memo <what the engine keeps about that remote>
//   synced <seconds since the epoch of the last sync that listed it>
//   note <name> <version> <digest>
//   remote <another remote>
//   ...
//
// The records of a remote other than this run's are kept as they are.

#include <time.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace jt {

struct NoteRecord {
  std::string version;  ///< remote version seen (may be empty: the remote named none)
  std::string digest;   ///< git blob id of the local bytes then
};

struct SyncState {
  std::string remote;                       ///< identity these records belong to
  std::string memo;                         ///< what the engine keeps between runs; every remote operation gets it
  time_t synced = 0;                        ///< when a sync last listed the remote (0: never)
  std::map<std::string, NoteRecord> notes;  ///< by noteKey
  std::string others;                       ///< other remotes' lines, verbatim
  bool folded = false;                      ///< records of an older version's unsent list were taken in
  std::set<std::string> touched;            ///< keys set by this run: their bases are kept on saving
};

/// The key a note is recorded under: its name cleaned and taken relative to
/// the notes directory, so "ideas.md", "./ideas.md" and "/ideas.md" are one.
std::string noteKey(std::string_view name);

/// The record of a note, or null.
const NoteRecord* findRecord(const SyncState& state, std::string_view name);
void setRecord(SyncState& state, std::string_view name, NoteRecord record);
void dropRecord(SyncState& state, std::string_view name);

/// notesDir joined with ".jt-state".
std::string statePath();

/// The records of `remote` in a state file's text (malformed lines skipped).
SyncState parseState(std::string_view text, const std::string& remote);
/// The names recorded for each of the other remotes the state holds.
std::map<std::string, std::set<std::string>> otherRemotesNotes(const SyncState& state);
/// The text parseState reads back.
std::string formatState(const SyncState& state);

/// The notes an older version listed as not uploaded yet (".jt-unsent": one
/// name per line, "\\", "\n" and "\r" escaped by a backslash).
std::set<std::string> parseUnsent(std::string_view text);
/// notesDir joined with ".jt-unsent".
std::string unsentPath();

/// Reads the state of `remote`.
/// Throws StoreRefusal when the file exists but cannot be read, or was
/// written in a form this version does not know (a newer jt's): saving over
/// it would drop its records.
/// Notes an older version left in its unsent list lose their records: their
/// local bytes count as changes.
SyncState loadState(const std::string& remote);

/// Replaces the state file (mode 0600, flushed to disk), memo included, and
/// removes an older version's unsent list once its notes are folded in. False, with the
/// reason in `error`, when it could not be written. Keeps the base text of
/// every record this run set (bases.h) and prunes those no record names.
[[nodiscard]] bool saveState(const SyncState& state, std::string* error);

}  // namespace jt
