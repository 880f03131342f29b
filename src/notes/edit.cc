#include "notes/edit.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include "config/config.h"
#include "notes/editor.h"
#include "notes/names.h"
#include "notes/progress.h"
#include "notes/reconcile.h"
#include "notes/state.h"
#include "notes/store.h"
#include "remote/remote.h"
#include "support/escape.h"
#include "support/files.h"
#include "support/io.h"

namespace jt {
namespace {

/// What the run before the editor learnt about the remote note.
struct Before {
  bool known = false;   ///< the remote could be asked
  bool onRemote = false;  ///< ...and holds the note, or did when it was last synced
  std::string said{};   ///< for standard output once the editor is closed
};

/// The note is gone from the remote, and the local copy holds nothing the
/// remote lacked: it goes too, into the trash. But a repository or folder
/// that is gone (or out of reach) says nothing about the note. False when the
/// remote could not confirm the delete (reported; the local copy stays).
bool removeDeletedNote(SyncState& state, const std::string& name, Report& report) {
  Folder folder = checkFolder(state.memo);
  if (folder.result != Folder::Present) {
    report.error("did not remove the local copy of " + shown(name) + ": it is missing on the remote, but " +
                 (folder.result == Folder::Absent ? folder.detail
                                                  : "the remote could not confirm it was deleted (" + folder.detail + ")") +
                 "; the editor opened the local copy");
    return false;
  }
  std::string error, kept;
  if (trashLocal(name, &error, &kept)) {
    dropRecord(state, name);
    report.warning("removed the local copy of " + shown(name) + ": it was deleted on the remote; its text is kept in " +
                   shown(kept));
  } else {
    report.error(error);
  }
  return true;
}

/// Before the editor: bring the local file in line with the remote where
/// that loses nothing.
Before pullBeforeEditing(const std::string& name, Report& report) {
  Progress progress;
  progress.step(shown(name), true);
  StoreLock lock;
  SyncState state = loadState(remoteIdentity());
  recoverDelete(state, name, report);
  LocalNote local = readLocal(name);
  const NoteRecord* base = findRecord(state, name);
  if (local.exists && local.digest.empty()) {
    report.error("could not read the local copy of " + shown(name) + " (" + local.error +
                 "); it was not compared with the remote");
    return {false, base != nullptr};
  }
  // With a local copy and a base, a remote note still at the base need not
  // come down again.
  NoteWriter fetched(name);
  Fetched f = fetchNote(state.memo, name, fetched.sink(), local.exists && base ? base->version : std::string());
  if (f.result == Fetched::Failed) {
    report.error("could not download " + shown(name) + " (" + f.detail + "); " +
                 (local.exists ? "the editor opened the local copy as it was"
                               : "there was no local copy, so the editor started from an empty note"));
    return {false, base != nullptr};
  }
  RemoteSide remote{f.result == Fetched::Found || f.result == Fetched::Same, f.version, f.digest};
  std::string error;
  switch (decide(base, local, remote)) {
    case Step::Forget:
      dropRecord(state, name);
      break;
    case Step::Record:
      setRecord(state, name, {f.version, local.digest});
      break;
    case Step::Pull:
      if (fetched.commit(true, &error)) {
        setRecord(state, name, {f.version, f.digest});
      } else {
        report.error("could not write the downloaded " + shown(name) + " (" + error +
                     "); the editor opened the local copy as it was");
      }
      break;
    case Step::RemoveLocal:
      if (!removeDeletedNote(state, name, report)) {
        saveReported(state, report);
        return {false, true};
      }
      break;
    case Step::UploadNew:
      // Kept: a note written here, or removed on the remote after it was
      // changed here, goes up again once the editor is closed.
      dropRecord(state, name);
      break;
    case Step::Upload:
    case Step::Compare:
      break;
    case Step::Conflict: {
      KeptBoth kept = keepBoth(state, name, fetched, f);
      if (kept.merged) {
        if (kept.ok) {
          saveReported(state, report);
          return {true, true, mergedLine(name)};
        }
        report.error(mergedNotUploaded(name, kept, "the next edit of it, or jt -s,"));
      } else if (kept.ok) {
        report.error(conflictMessage(name, kept));
      } else {
        report.error(conflictNotKept(shown(name), kept.detail, "the editor opened your version"));
      }
      break;
    }
  }
  saveReported(state, report);
  return {true, remote.exists};
}

/// After the editor: upload what changed since the base.
void uploadAfterEditing(const std::string& name, const Before& before, bool editedNow, Report& report) {
  const bool remoteKnown = before.known;
  Progress progress;
  progress.step(shown(name), true);
  StoreLock lock;
  SyncState state = loadState(remoteIdentity());
  LocalNote local = readLocal(name);
  // Removed or renamed in the editor: the remote note stays as it is.
  if (!local.exists) {
    if (before.onRemote)
      report.warning(shown(name) + " was removed in the editor; the remote copy was kept (jt -d deletes it there)");
    return;
  }
  const NoteRecord* base = findRecord(state, name);
  if (base && local.digest == base->digest) return;
  // Never synced, the remote unknown and nothing typed: nothing to say yet.
  if (!base && !remoteKnown && !editedNow) return;
  if (local.digest.empty()) {
    report.error("could not read " + shown(name) + " to upload it (" + local.error + ")");
    return;
  }

  // A base without a version (a server that names none) guards nothing:
  // look at the remote note first, as after a refused upload.
  Uploaded up{Stored::Conflict, {}};
  if (!base) {
    up = uploadNote(state, name, Expect{true, {}});
  } else if (!base->version.empty()) {
    up = uploadNote(state, name, Expect{false, base->version, base->digest});
  }
  if (up.result == Stored::Conflict) {
    // The remote changed meanwhile (or got a note of that name): look at it.
    Relooked again = lookAndUpload(state, name, base, local, true);
    up = again.up;
    if (again.kept && again.kept->merged) {
      if (again.kept->ok) {
        writeOut(mergedLine(name));
      } else {
        report.error(mergedNotUploaded(name, *again.kept, "the next edit of it, or jt -s,"));
      }
      saveReported(state, report);
      return;
    }
    if (again.kept && again.kept->ok) {
      report.error(conflictMessage(name, *again.kept));
      saveReported(state, report);
      return;
    }
    if (again.kept) up = {Stored::Failed, "it changed on the remote too, and keeping both failed: " + again.kept->detail};
  }
  // A synced note that the remote lost meanwhile comes back.
  if (base && up.result == Stored::Done && up.created)
    report.warning(shown(name) + " was deleted or renamed on the remote " +
                   (remoteKnown ? "while it was open here" : "since it was last synced here") +
                   "; it was uploaded again");
  if (up.folder) {
    report.error(blockedByFolder(shown(name)));
  } else if (up.result != Stored::Done) {
    report.error("could not upload " + shown(name) + " (" + up.detail +
                 "); your changes are kept locally and will be uploaded the next time you open the note");
  }
  saveReported(state, report);
}

/// A window editor started without its wait option returns before the user
/// typed anything; at a terminal a return within a second with nothing
/// changed looks like that.
bool returnedAtOnce(std::chrono::steady_clock::time_point started) {
  return std::chrono::steady_clock::now() - started < std::chrono::seconds(1) && ::isatty(0) && ::isatty(2);
}

std::string waitHint(const std::string& value) {
  return escapeForTerminal(value) + " returned at once and nothing changed; an editor that opens a window needs "
         "its option to wait until it is closed, as in VISUAL=\"code --wait\"";
}

}  // namespace

int editNote(std::string_view rawName) {
  const std::string name = sanitize(rawName);
  const std::string path = localPath(name);
  Report report(remoteSecrets(), true);
  if (throughLink(name)) {
    report.error(refusedThroughLink("not edited", shown(name)));
    return report.status();
  }

  EditorMark mark(name);
  if (!mark.held()) {
    report.error(shown(name) + " is open in another jt run; close it there first");
    report.flush();
    return report.status();
  }

  Before remote = pullBeforeEditing(name, report);

  const std::string before = fileHash(path);
  makeDirs(dirName(path), 0700);
  const std::string value = editor();
  std::string failure;
  const auto started = std::chrono::steady_clock::now();
  std::string editorError = runEditor(value, path, &failure);
  // Said once the editor no longer has the terminal.
  writeOut(remote.said);
  if (!editorError.empty()) report.error(editorFailure(value, editorError));
  if (!failure.empty()) {
    // Aborting the editor (vim's :cq) is how people say "do not save this".
    report.error(escapeForTerminal(value) + " (the editor) " + failure + ", so " + shown(name) +
                 " was not uploaded; the local file stays as the editor left it");
    report.flush();
    return report.status();
  }
  bool editedNow = fileHash(path) != before;
  if (editorError.empty() && !editedNow && returnedAtOnce(started)) report.warning(waitHint(value));
  uploadAfterEditing(name, remote, editedNow, report);
  report.flush();
  return report.status();
}

}  // namespace jt
