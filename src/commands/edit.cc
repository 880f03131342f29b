#include "commands/edit.h"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "terminal/editor.h"
#include "store/names.h"
#include "terminal/progress.h"
#include "commands/reconcile.h"
#include "store/state.h"
#include "store/store.h"
#include "remote/http.h"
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
  bool unreached = false;  ///< the remote did not answer in the time a person waits
  /// Why nothing may go up after the editor either (the remote was
  /// rewritten, or whether it was could not be told); empty when it may.
  std::string held{};
  bool rewritten = false;  ///< ...the remote was rewritten
  bool notANote = false;  ///< the remote holds a link or submodule of that name: hands off
  std::string said{};   ///< for standard output once the editor is closed
};

/// How the pull and the upload speak of what the user does in between: an
/// edit in the editor, or a line appended without one.
struct Doing {
  std::string_view asItWas;    ///< after a failed pull, with a local copy
  std::string_view fromEmpty;  ///< after a failed pull, without one
  std::string_view yours;      ///< after a conflict that could not be kept both ways
  std::string_view local;      ///< after a delete on the remote that could not be confirmed
  std::string_view meanwhile;  ///< when the remote lost the note in between
  std::string_view before;     ///< what the pull came before
};

constexpr Doing kEditing{"the editor opened the local copy as it was",
                         "there was no local copy, so the editor started from an empty note",
                         "the editor opened your version", "the editor opened the local copy",
                         "while it was open here", "the editor"};
constexpr Doing kAppending{"the text is appended to the local copy as it was",
                           "there was no local copy, so the text starts a new note",
                           "the text is appended to your version", "the text is appended to the local copy",
                           "while the text was appended here", "the append"};

/// Before a pull replaces or removes the local copy: whether the remote was
/// rewritten since the last sync. Its history says where it keeps one (one
/// request); else its listing, when enough notes are recorded to show it.
Lineage lineageBeforePull(SyncState& state) {
  Lineage lineage = checkLineage(state.memo);
  if (lineage.result != Lineage::Unknown) return lineage;
  if (!mostAtOnce(state.notes.size(), state.notes.size())) return {Lineage::Kept, {}};
  // The listing's memo is the sync's to keep.
  std::string memo = state.memo;
  Listing listing = listNotes(memo);
  if (!listing.ok) return {Lineage::Failed, listing.detail};
  if (std::optional<std::string> why = rewriteShown(state, listing)) return {Lineage::Rewritten, *why};
  return {Lineage::Kept, {}};
}

/// Whether the step would put the remote's bytes over the local ones, or
/// take them away.
bool replacesLocal(Step step, const LocalNote& local) {
  return local.exists && (step == Step::Pull || step == Step::RemoveLocal || step == Step::Conflict);
}

/// Where a pull would replace or remove the local copy of a remote that was
/// rewritten (or whether it was cannot be told): the copy stays, said once,
/// and nothing goes up after the editor either.
std::optional<Before> holdOnRewrite(SyncState& state, const std::string& name, bool replaces, bool onRemote,
                                    const Doing& doing, Report& report) {
  if (!replaces) return std::nullopt;
  Lineage lineage = lineageBeforePull(state);
  if (lineage.result != Lineage::Rewritten && lineage.result != Lineage::Failed) return std::nullopt;
  bool rewritten = lineage.result == Lineage::Rewritten;
  std::string held = rewritten ? "the remote was rewritten since the last sync (" + lineage.detail + ")"
                               : "whether the remote was rewritten could not be told (" + lineage.detail + ")";
  report.error("kept the local copy of " + shown(name) + ": " + held + ", so nothing was pulled; " +
               (rewritten ? "jt -s --force reconciles the two; " : "") + std::string(doing.local));
  saveReported(state, report);
  Before before{true, onRemote};
  before.held = held;
  before.rewritten = rewritten;
  return before;
}

/// How long a person waits for the pull before the remote counts as out of
/// reach: after that the local copy is used as it is.
constexpr auto kPullWithin = std::chrono::seconds(10);

/// The most an append reads from standard input: a line or a page is what
/// it is for, and a runaway pipe must not fill the note.
constexpr size_t kMaxAppend = 16u << 20;

/// The note is gone from the remote, and the local copy holds nothing the
/// remote lacked: it goes too, into the trash. But a repository or folder
/// that is gone (or out of reach) says nothing about the note. False when the
/// remote could not confirm the delete (reported; the local copy stays).
bool removeDeletedNote(SyncState& state, const std::string& name, const Doing& doing, Report& report) {
  Folder folder = checkFolder(state.memo);
  if (folder.result != Folder::Present) {
    report.error("did not remove the local copy of " + shown(name) + ": it is missing on the remote, but " +
                 (folder.result == Folder::Absent ? folder.detail
                                                  : "the remote could not confirm it was deleted (" + folder.detail + ")") +
                 "; " + std::string(doing.local));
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

/// Both sides changed: the edits merged (then uploaded), else both kept.
/// What the editor then opens when the merge went up whole; nothing otherwise
/// (reported).
std::optional<Before> mergeBeforeEditing(SyncState& state, const std::string& name, NoteWriter& fetched,
                                         const Fetched& f, const Doing& doing, Report& report) {
  KeptBoth kept = keepBoth(state, name, fetched, f);
  if (kept.merged) {
    if (kept.ok) {
      saveReported(state, report);
      Before merged{true, true};
      merged.said = mergedLine(name);
      return merged;
    }
    report.error(mergedNotUploaded(name, kept, "the next edit of it, or jt -s,"));
  } else if (kept.ok) {
    report.error(conflictMessage(name, kept));
  } else {
    report.error(conflictNotKept(shown(name), kept.detail, doing.yours));
  }
  return std::nullopt;
}

/// Before the editor: bring the local file in line with the remote where
/// that loses nothing.
Before pullBeforeEditing(const std::string& name, const Doing& doing, Report& report) {
  Progress progress;
  progress.step(shown(name), true);
  StoreLock lock;
  SyncState state = loadState(remoteIdentity());
  // Counted from here: the wait for another run's lock is not the remote's.
  HttpDeadline deadline(kPullWithin);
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
  if (f.notANote) {
    report.error(shown(name) + " is " + f.detail + ", not a note; it was not opened, and nothing was written over it");
    Before notNote;
    notNote.notANote = true;
    return notNote;
  }
  if (f.result == Fetched::Failed) {
    std::string failed = !deadline.reached() ? "could not download " + shown(name)
                         : std::string(deadline.stalled() ? "the remote stopped answering" : "the remote could not be reached") +
                               ", so " + shown(name) + " was not downloaded";
    report.error(failed + " (" + f.detail + "); " + std::string(local.exists ? doing.asItWas : doing.fromEmpty));
    return {false, base != nullptr, deadline.reached()};
  }
  RemoteSide remote{f.result == Fetched::Found || f.result == Fetched::Same, f.version, f.digest};
  Step step = decide(base, local, remote);
  if (std::optional<Before> held = holdOnRewrite(state, name, replacesLocal(step, local), remote.exists, doing, report))
    return *held;
  std::string error;
  switch (step) {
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
        report.error("could not write the downloaded " + shown(name) + " (" + error + "); " +
                     std::string(doing.asItWas));
      }
      break;
    case Step::RemoveLocal:
      if (!removeDeletedNote(state, name, doing, report)) {
        saveReported(state, report);
        return {false, true, deadline.reached()};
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
    case Step::Conflict:
      if (std::optional<Before> merged = mergeBeforeEditing(state, name, fetched, f, doing, report)) return *merged;
      break;
  }
  saveReported(state, report);
  return {true, remote.exists};
}

/// After the editor: upload what changed since the base.
void uploadAfterEditing(const std::string& name, const Before& before, bool editedNow, const Doing& doing,
                        Report& report) {
  const bool remoteKnown = before.known;
  Progress progress;
  // The wait is the usual one now, and the user should know what it is for.
  if (before.unreached) {
    progress.step("uploading " + shown(name) + " (the remote did not answer before " + std::string(doing.before) + ")");
  } else {
    progress.step(shown(name), true);
  }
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
  if (!before.held.empty()) {
    report.error("did not upload " + shown(name) + ": " + before.held + "; your changes are kept locally" +
                 (before.rewritten ? " and jt -s --force reconciles them" : ""));
    return;
  }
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
                   (remoteKnown ? std::string(doing.meanwhile) : "since it was last synced here") +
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
  Report report(remoteSecrets(), true);
  const std::optional<std::string> valid = sanitize(rawName, report);
  if (!valid) return report.status();
  const std::string& name = *valid;
  const std::string path = localPath(name);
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

  Before remote = pullBeforeEditing(name, kEditing, report);
  if (remote.notANote) {
    report.flush();
    return report.status();
  }

  const std::string before = fileHash(path);
  makeDirs(dirName(path), 0700);
  const std::string value = editor();
  std::string failure;
  const auto startedAt = std::chrono::steady_clock::now();
  std::string editorError;
  const bool started = runEditor(value, path, &editorError, &failure);
  // Said once the editor no longer has the terminal.
  writeOut(remote.said);
  if (!started) report.error(editorFailure(value, editorError));
  if (!failure.empty()) {
    // Aborting the editor (vim's :cq) is how people say "do not save this".
    report.error(escapeForTerminal(value) + " (the editor) " + failure + ", so " + shown(name) +
                 " was not uploaded; the local file stays as the editor left it");
    report.flush();
    return report.status();
  }
  bool editedNow = fileHash(path) != before;
  if (started && !editedNow && returnedAtOnce(startedAt)) report.warning(waitHint(value));
  uploadAfterEditing(name, remote, editedNow, kEditing, report);
  report.flush();
  return report.status();
}

int appendNote(std::string_view rawName, const std::vector<std::string_view>& words) {
  Report report(remoteSecrets());
  const std::optional<std::string> valid = sanitize(rawName, report);
  if (!valid) return report.status();
  const std::string& name = *valid;
  std::string text;
  if (words.empty()) {
    std::string error;
    std::optional<std::string> input = readAllStdin(kMaxAppend, &error);
    if (!input) {
      report.error("nothing was appended to " + shown(name) + ": " + escapeForTerminal(error));
      return report.status();
    }
    text = std::move(*input);
  } else {
    for (size_t i = 0; i < words.size(); ++i) (i == 0 ? text : text += ' ') += words[i];
  }
  if (text.empty()) {
    report.error("nothing to append to " + shown(name) + ": give the text after the name, or on standard input");
    return report.status();
  }
  if (throughLink(name)) {
    report.error(refusedThroughLink("nothing appended", shown(name)));
    return report.status();
  }
  EditorMark mark(name);
  if (!mark.held()) {
    report.error(shown(name) + " is open in another jt run; close it there first (nothing was appended)");
    return report.status();
  }

  Before remote = pullBeforeEditing(name, kAppending, report);
  if (remote.notANote) return report.status();
  std::string error;
  bool appended;
  {
    StoreLock lock;
    appended = appendLine(name, text, &error);
  }
  if (!appended) {
    report.error("could not append to " + shown(name) + " (" + escapeForTerminal(error) + "); nothing was uploaded");
    return report.status();
  }
  writeOut(remote.said);
  uploadAfterEditing(name, remote, true, kAppending, report);
  return report.status();
}

}  // namespace jt
