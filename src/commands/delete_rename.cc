#include "commands/delete_rename.h"

#include <unistd.h>

#include <optional>
#include <string>

#include "store/names.h"
#include "commands/reconcile.h"
#include "store/state.h"
#include "store/store.h"
#include "remote/remote.h"
#include "support/escape.h"
#include "support/files.h"
#include "support/io.h"
#include "support/text.h"

namespace jt {
namespace {

/// True when a white-space character starts at byte `i` (the longest one,
/// U+3000 and its kin, takes three bytes in UTF-8).
bool spaceAt(std::string_view s, size_t i) {
  std::string_view head = s.substr(i, 3);
  return trimSpaceLeft(head).size() < head.size();
}

/// The first word of a line: white space before it skipped, ended by white
/// space or the end of the line.
std::string firstWord(std::string_view line) {
  std::string rest = trimSpaceLeft(line);
  size_t end = 0;
  while (end < rest.size() && !spaceAt(rest, end)) ++end;
  return rest.substr(0, end);
}

/// The remote version a delete may remove (with its bytes' digest): the one
/// whose content this machine has seen. Nothing when the remote holds
/// something else (the message is in `why`), an empty version when any will do.
std::optional<NoteRecord> deletableVersion(SyncState& state, const std::string& name, const LocalNote& local,
                                           std::string& why) {
  const NoteRecord* base = findRecord(state, name);
  // The remote at the base holds what was last seen here, whatever was typed since.
  if (base && !base->version.empty()) return *base;
  // Otherwise only a remote note equal to what is here (or to the base) may go.
  NoteWriter probe(name);
  Fetched f = fetchNote(state.memo, name, probe.sink());
  if (f.result == Fetched::Failed) {
    why = "could not look at the remote note (" + f.detail + ")";
    return std::nullopt;
  }
  if (f.result == Fetched::Missing) return NoteRecord{};
  if (f.digest == local.digest || (base && f.digest == base->digest)) return NoteRecord{f.version, f.digest};
  why = "the remote copy holds text that was never synced here; open it with jt " + shown(name) + " first";
  return std::nullopt;
}


/// What the remote says of a note that has no local copy here.
enum class RemoteOnly { Found, Missing, Unknown };

RemoteOnly lookForRemoteNote(const std::string& name, std::string& why) {
  StoreLock lock;
  SyncState state = loadState(remoteIdentity());
  DigestSink probe;
  Fetched f = fetchNote(state.memo, name, probe.sink());
  if (f.result == Fetched::Failed) {
    why = "could not look for it on the remote (" + f.detail + ")";
    return RemoteOnly::Unknown;
  }
  if (f.result != Fetched::Missing) return RemoteOnly::Found;
  // "No such note" says it is gone only from a repository or folder that is there.
  Folder folder = checkFolder(state.memo);
  if (folder.result == Folder::Present) return RemoteOnly::Missing;
  why = "could not tell whether it is on the remote (" + folder.detail + ")";
  return RemoteOnly::Unknown;
}

/// A note only on the remote comes down first, so that the delete below
/// keeps its text in the trash like any other. False (reported) when it
/// could not.
bool bringDown(SyncState& state, const std::string& name, Report& status) {
  NoteWriter writer(name);
  Fetched f = fetchNote(state.memo, name, writer.sink());
  std::string error;
  if (f.result == Fetched::Missing) {
    status.error("not deleted: " + shown(name) + " is gone from the remote already");
    return false;
  }
  if (f.result != Fetched::Found) {
    status.error("not deleted: could not download " + shown(name) + " to keep its text (" + f.detail + ")");
    return false;
  }
  if (!makeNoteDirs(name) || !writer.commit(true, &error)) {
    status.error("not deleted: could not keep the text of " + shown(name) + " here first (" + error + ")");
    return false;
  }
  setRecord(state, name, {f.version, f.digest});
  return true;
}

/// The delete itself, once the local copy is read under the store's lock:
/// the version it may remove, then both copies gone, or neither.
int removeBothSides(SyncState& state, const std::string& name, const LocalNote& local, Report& status) {
  std::string why;
  std::optional<NoteRecord> version = deletableVersion(state, name, local, why);
  if (!version) {
    status.error("not deleted: " + why);
    return status.status();
  }
  // All or nothing: the local copy waits aside until the remote one is gone.
  SetAside aside(name);
  if (!aside.ok()) {
    status.error("not deleted: " + aside.error());
    return status.status();
  }
  Removed removed = removeNote(state.memo, name, version->version, version->digest);
  if (removed.result == Removed::Missing) {
    // "No such note" counts as gone only from a repository or folder that is there.
    Folder folder = checkFolder(state.memo);
    if (folder.result != Folder::Present) {
      removed = {Removed::Failed, folder.result == Folder::Absent ? folder.detail
                                                                  : "could not tell whether it is there: " + folder.detail};
    }
  }
  if (removed.result == Removed::Conflict || removed.result == Removed::Failed) {
    std::string text = removed.result == Removed::Conflict
                           ? "not deleted: " + shown(name) + " changed on the remote since it was last synced here; open it with jt " +
                                 shown(name) + " to see the changes"
                           : "not deleted: could not delete " + shown(name) + " on the remote (" + removed.detail +
                                 "); the note is kept on both sides";
    if (!aside.restore()) text += "; and the local copy could not be put back (" + aside.error() + ")";
    status.error(text);
    return status.status();
  }
  dropRecord(state, name);
  bool gone = aside.commit();
  if (!gone) status.error("deleted " + shown(name) + " on the remote, but the local copy remains (" + aside.error() + ")");
  saveReported(state, status);
  if (gone) writeOut("Deleted: " + shown(name) + " (its text is kept in " + shown(aside.trashedAt()) + ")\n");
  return status.status();
}

}  // namespace

int deleteNote(std::string_view rawName) {
  Report status(remoteSecrets());
  const std::optional<std::string> valid = sanitize(rawName, status);
  if (!valid) return status.status();
  const std::string& name = *valid;
  const std::string path = localPath(name);
  if (throughLink(name)) {
    status.error(refusedThroughLink("not deleted", shown(name)));
    return status.status();
  }
  // Asked before the question: the answer could not be carried out.
  if (openElsewhere(name)) {
    status.error("not deleted: " + shown(name) + " is open in an editor");
    return status.status();
  }
  // A delete killed half-way counts as a note here: this one finishes it.
  const bool here = pathExists(path) || pathExists(asidePath(name));
  if (!here) {
    std::string why;
    switch (lookForRemoteNote(name, why)) {
      case RemoteOnly::Missing:
        status.plain("Error: not found: " + shown(name) + " is neither here nor on the remote");
        return status.status();
      case RemoteOnly::Unknown:
        status.error(shown(name) + " is not here, and jt " + why + "; nothing was deleted");
        return status.status();
      case RemoteOnly::Found:
        break;
    }
  }
  writeOut("Delete '" + name + "'?" + (here ? "" : " (only on the remote)") + " [y/N] ");
  std::optional<std::string> line = readLineStdin();
  const std::string answer = firstWord(line.value_or(""));
  const bool confirmed = equalsIgnoringAsciiCase(answer, "y") || equalsIgnoringAsciiCase(answer, "yes");
  // An answer typed at a terminal ended the line; a piped one that declined,
  // or none at all, did not, and nothing else would.
  if (!line || (!confirmed && !isatty(0))) writeOut("\n");
  if (!confirmed) return 0;

  StoreLock lock;
  SyncState state = loadState(remoteIdentity());
  if (openElsewhere(name)) {
    status.error("not deleted: " + shown(name) + " is open in an editor");
    return status.status();
  }
  if (!here && !pathExists(path)) {
    if (!bringDown(state, name, status)) {
      saveReported(state, status);
      return status.status();
    }
  }
  recoverDelete(state, name, status);
  if (!pathExists(path)) {
    // Finished by the recovery (said so), or still waiting for the remote.
    saveReported(state, status);
    if (pathExists(asidePath(name)))
      status.error("not deleted: the remote could not tell whether " + shown(name) + " is still there");
    else if (!status.failed())
      writeOut("Deleted: " + shown(name) + "\n");
    return status.status();
  }
  LocalNote local = readLocal(name);
  // What cannot be read here (a folder in the way) could not be removed either.
  if (local.digest.empty()) {
    status.error("could not delete the local copy of " + shown(name) + " (" + local.error + "); it is still there");
    return status.status();
  }

  return removeBothSides(state, name, local, status);
}

namespace {

/// What both ways of renaming a note work on.
struct Renaming {
  const std::string& oldName;
  const std::string& newName;
  SyncState& state;
  Report& status;
  LocalNote local;
  std::optional<NoteRecord> base;
};

/// The remote moves the note itself. Whether the remote now holds the new
/// name; nothing when the rename stops here (reported).
std::optional<bool> renameByMove(Renaming& r) {
  Moved moved = moveNote(r.state.memo, r.oldName, r.newName);
  if (moved.result == Moved::Exists) {
    r.status.error("not renamed: " + shown(r.newName) + " exists on the remote");
    return std::nullopt;
  }
  if (moved.result == Moved::Failed) {
    r.status.error("could not rename " + shown(r.oldName) + " to " + shown(r.newName) + " on the remote (" +
                   moved.detail + "); nothing was renamed");
    return std::nullopt;
  }
  if (moved.result == Moved::Missing && !r.local.exists) {
    r.status.error("not renamed: " + shown(r.oldName) + " exists neither here nor on the remote");
    return std::nullopt;
  }
  return moved.result == Moved::Done;
}

/// Without a local copy, brings the note down first: the upload under the
/// new name is made from it. False when the rename stops here (reported).
bool fetchForCopy(Renaming& r) {
  NoteWriter fetched(r.oldName);
  Fetched f = fetchNote(r.state.memo, r.oldName, fetched.sink());
  std::string error;
  if (f.result == Fetched::Missing) {
    r.status.error("not renamed: " + shown(r.oldName) + " exists neither here nor on the remote");
    return false;
  }
  if (f.result == Fetched::Failed || !fetched.commit(true, &error)) {
    r.status.error("could not rename " + shown(r.oldName) + " (" + (f.detail.empty() ? error : f.detail) +
                   "); nothing was renamed");
    return false;
  }
  r.local = readLocal(r.oldName);
  r.base = NoteRecord{f.version, f.digest};
  setRecord(r.state, r.oldName, *r.base);
  return true;
}

/// The remote cannot move: the note is stored under the new name, then the
/// old one is removed. Whether the remote now holds the new name; nothing
/// when the rename stops here (reported, the state saved).
std::optional<bool> renameByCopy(Renaming& r) {
  if (!r.local.exists && !fetchForCopy(r)) return std::nullopt;
  Uploaded up = uploadFrom(r.state, r.oldName, r.newName, Expect{true, {}});
  if (up.result != Stored::Done) {
    if (up.result == Stored::Conflict)
      r.status.error("not renamed: " + shown(r.newName) + " exists on the remote");
    else
      r.status.error("could not rename " + shown(r.oldName) + " to " + shown(r.newName) + " on the remote (" +
                     up.detail + "); nothing was renamed");
    saveReported(r.state, r.status);
    return std::nullopt;
  }
  // Only the version this machine has seen may go; never synced, only the
  // same bytes as the local copy.
  std::string expected = r.base && !r.base->version.empty() ? r.base->version : r.local.digest;
  Removed removed = removeNote(r.state.memo, r.oldName, expected, r.base ? r.base->digest : r.local.digest);
  if (removed.result == Removed::Conflict) {
    r.status.error("renamed " + shown(r.oldName) + " to " + shown(r.newName) + ", but " + shown(r.oldName) +
                   " changed on the remote meanwhile, so it was kept there");
  } else if (removed.result == Removed::Failed) {
    r.status.error("renamed " + shown(r.oldName) + " to " + shown(r.newName) +
                   ", but the old note stayed on the remote (" + removed.detail + ")");
  }
  return true;
}

/// Looks at the old note; true when the rename may not start (reported).
bool renameRefused(Renaming& r) {
  if (pathExists(localPath(r.newName))) {
    r.status.error("not renamed: " + shown(r.newName) + " exists already");
    return true;
  }
  // An editor's later save would go over the moved note, or bring the old one back.
  for (const std::string* open : {&r.oldName, &r.newName}) {
    if (openElsewhere(*open)) {
      r.status.error("not renamed: " + shown(*open) + " is open in an editor");
      return true;
    }
  }
  r.local = readLocal(r.oldName);
  if (r.local.exists && r.local.digest.empty()) {
    r.status.error("not renamed: could not read " + shown(r.oldName) + " (" + r.local.error + ")");
    return true;
  }
  return false;
}

}  // namespace

int renameNote(std::string_view rawOld, std::string_view rawNew) {
  Report status(remoteSecrets());
  // The first invalid name is the one said, as the user reads them.
  std::optional<std::string> validOld = sanitize(rawOld, status);
  if (!validOld) return status.status();
  std::optional<std::string> validNew = sanitize(rawNew, status);
  if (!validNew) return status.status();
  const std::string& oldName = *validOld;
  const std::string& newName = *validNew;
  for (const std::string& name : {oldName, newName})
    if (throughLink(name)) {
      status.error(refusedThroughLink("not renamed", shown(name)));
      return status.status();
    }
  // Both names lead to one local file: the note is already where it should be.
  if (localPath(oldName) == localPath(newName)) {
    // "Renamed." would claim a step that was not needed, and perhaps a note
    // that is not there.
    writeOut(shown(oldName) + " has that name already; nothing was renamed\n");
    return 0;
  }

  StoreLock lock;
  SyncState state = loadState(remoteIdentity());
  Renaming r{oldName, newName, state, status, {}, {}};
  for (const std::string& name : {oldName, newName}) recoverDelete(state, name, status);
  if (renameRefused(r)) return status.status();
  if (const NoteRecord* b = findRecord(state, oldName)) r.base = *b;

  // The remote half first: the local file follows only when it worked.
  const bool moves = remoteMoves();
  std::optional<bool> remoteHasNew = moves ? renameByMove(r) : renameByCopy(r);
  if (!remoteHasNew) return status.status();

  std::string error;
  if (r.local.exists && !moveLocal(oldName, newName, &error)) {
    status.error("could not rename the local file " + shown(oldName) + " to " + shown(newName) + " (" + error + "); " +
                 (*remoteHasNew ? "the remote note is " + shown(newName) + " now, the local copy keeps the name " +
                                      shown(oldName)
                                : "it keeps its old name"));
    saveReported(state, status);
    return status.status();
  }
  // The moved note keeps its base: local changes stay local changes.
  if (moves && *remoteHasNew && r.base) setRecord(state, newName, *r.base);
  dropRecord(state, oldName);
  saveReported(state, status);
  writeOut("Renamed.\n");
  return status.status();
}

}  // namespace jt
