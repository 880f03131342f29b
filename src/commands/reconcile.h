#pragma once
// One truth table for every command: given what the sync state recorded for
// a note (its base), the local bytes and what the remote holds, what to do so
// that no saved text is ever lost. And the steps that carry it out, shared by
// edit, sync, delete and rename.

#include <optional>
#include <string>
#include <vector>

#include "store/state.h"
#include "store/store.h"
#include "remote/remote.h"
#include "support/report.h"

namespace jt {

/// What the remote holds for a note.
struct RemoteSide {
  bool exists = false;
  std::string version;
  std::string digest;  ///< empty when unknown (not fetched, and the remote does not tell)
};

enum class Step {
  Forget,       ///< neither side has the note: drop its record
  Record,       ///< both sides hold the same bytes: record them as the base
  Pull,         ///< the local file holds nothing new: replace it by the remote note
  RemoveLocal,  ///< the remote note is gone and the local file holds nothing new
  Upload,       ///< only the local side changed: upload, guarded by the remote version
  UploadNew,    ///< the local note is new or was removed remotely: upload where nothing is
  Compare,      ///< the local side changed and so may have the remote: fetch it to compare
  Conflict,     ///< both sides changed: keep both
};

/// The truth table. `base` may be null (never synced); a local note whose
/// digest is unknown counts as changed.
Step decide(const NoteRecord* base, const LocalNote& local, const RemoteSide& remote);

/// True when the remote holds what the base recorded.
bool remoteAtBase(const NoteRecord* base, const RemoteSide& remote);

/// The outcome of uploading a note's local file.
struct [[nodiscard]] Uploaded {
  Stored::Result result = Stored::Failed;
  std::string detail;
  bool folder = false;  ///< Failed: the name is a folder on the remote
  bool created = false; ///< Done: the remote had no note of that name before
  bool held = false;    ///< Failed: the remote takes no writes for now (see Stored::held)
};

/// Uploads the note's local file if the remote is as `expect` says, and
/// records the new base.
Uploaded uploadNote(SyncState& state, const std::string& name, const Expect& expect);

/// The same with the bytes of another note's local file (a rename's copy).
Uploaded uploadFrom(SyncState& state, const std::string& localName, const std::string& name, const Expect& expect);

/// Result of keeping both versions of a note.
struct [[nodiscard]] KeptBoth {
  bool ok = false;          ///< the local version is on the remote and here under `copy`, the remote one in place
                            ///< (merged: the merged text is here and on the remote)
  std::string copy;         ///< the name the local version now has
  bool uploaded = false;    ///< the local version reached the remote as `copy` (even when not ok)
  std::string detail;       ///< why not ok
  bool merged = false;      ///< the edits were merged into the note here (`copy` unused); not ok: not uploaded yet
  bool neverSynced = false; ///< no record of the note here: two texts, not two changes
};

/// Both sides changed. Edits that touch no common or adjacent lines of a
/// text are merged (mergeTexts, against the base text): the merged text
/// replaces the local one (kept in the trash) before it is uploaded, guarded
/// by the version in `f`, and becomes the base. Otherwise the local version
/// is uploaded under a conflict name free on both sides, then moves there
/// locally; the note's own name then holds the remote version that `fetched`
/// holds (its fetch result in `f`). When that upload fails nothing changes
/// here. Nothing is removed.
KeptBoth keepBoth(SyncState& state, const std::string& name, NoteWriter& fetched, const Fetched& f);

/// What a second look at the remote came to, after an upload it refused.
struct [[nodiscard]] Relooked {
  Uploaded up;                    ///< Done also when the remote held the local bytes already
  bool recorded = false;          ///< ...that is the case: nothing was sent
  std::optional<KeptBoth> kept;   ///< both sides changed: what merging or keeping both came to (`up` unused)
};

/// After a refused upload (or one no version could guard): fetches the remote
/// note and lets the table decide again, then records, uploads against what
/// was found, or keeps both. With `unguarded`, a remote that names no version
/// still gets the upload (its bytes were just compared); else that fails.
Relooked lookAndUpload(SyncState& state, const std::string& name, const NoteRecord* base, const LocalNote& local,
                       bool unguarded);

/// A delete killed half-way left the note's local file aside. The remote
/// decides: a note still there gets its local copy back; one gone from a
/// folder or repository that is there has its delete finished here. When the
/// remote cannot tell, the file stays aside for the next run. Says what it did.
void recoverDelete(SyncState& state, const std::string& name, Report& report);

/// More than five and more than half of the `recorded` notes: what a wiped,
/// replaced or restored remote shows at once, and a change made on purpose
/// elsewhere rarely does.
bool mostAtOnce(size_t count, size_t recorded);

/// Why `listing` shows the remote rewritten since the last sync: by the
/// remote's history where it keeps one, else (a WebDAV folder replaced, or
/// restored from a copy) by most recorded notes changed or missing at once,
/// some of them changed. Nothing when it does not.
std::optional<std::string> rewriteShown(const SyncState& state, const Listing& listing);

/// Writes the sync state; a failure is reported and fails the command.
void saveReported(const SyncState& state, Report& report);

/// The one line that tells the user about a conflict (without "jt: ").
std::string conflictMessage(const std::string& name, const KeptBoth& kept);

/// The line on standard output after a merge that reached the remote.
std::string mergedLine(const std::string& name);
/// The error after a merge that did not reach the remote (without "jt: ");
/// `next` names the run that uploads it.
std::string mergedNotUploaded(const std::string& name, const KeptBoth& kept, const std::string& next);

}  // namespace jt
