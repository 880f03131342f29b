#include "commands/reconcile.h"

#include <map>

#include "store/bases.h"
#include "commands/merge.h"
#include "store/names.h"
#include "support/digest.h"
#include "support/escape.h"
#include "support/files.h"
#include "support/report.h"

namespace jt {

bool remoteAtBase(const NoteRecord* base, const RemoteSide& remote) {
  if (!base || !remote.exists) return false;
  // The bytes, when known, say more than a version: nginx, for one, gives
  // two writes of one size within a second the same ETag.
  if (!remote.digest.empty()) return remote.digest == base->digest;
  return sameVersion(base->version, remote.version);
}

bool mostAtOnce(size_t count, size_t recorded) { return count > 5 && count * 2 > recorded; }

std::optional<std::string> rewriteShown(const SyncState& state, const Listing& listing) {
  if (listing.lineage.result == Lineage::Rewritten) return listing.lineage.detail;
  if (listing.lineage.result != Lineage::Unknown) return std::nullopt;
  std::map<std::string, const RemoteNote*> listed;
  for (const RemoteNote& note : listing.notes) listed.emplace(noteKey(note.name), &note);
  size_t recorded = 0, missing = 0, changed = 0;
  for (const auto& [key, base] : state.notes) {
    if (!acceptableListedName(key)) continue;
    ++recorded;
    auto it = listed.find(key);
    if (it == listed.end()) {
      ++missing;
      continue;
    }
    const RemoteNote& note = *it->second;
    // The bytes' id where the remote tells it, else a version that differs
    // for certain.
    if (!note.digest.empty() ? note.digest != base.digest : versionsDiffer(base.version, note.version)) ++changed;
  }
  // Notes missing from a partial listing may be there all the same.
  if (!listing.ok) missing = 0;
  // Missing alone is for the removal's own safety valve to say.
  if (changed == 0 || !mostAtOnce(changed + missing, recorded)) return std::nullopt;
  return std::to_string(changed + missing) + " of the " + std::to_string(recorded) +
         " notes synced here changed or went missing there at once";
}

Step decide(const NoteRecord* base, const LocalNote& local, const RemoteSide& remote) {
  if (!local.exists) return remote.exists ? Step::Pull : Step::Forget;
  const bool known = !local.digest.empty();
  if (known && remote.exists && remote.digest == local.digest) return Step::Record;
  const bool unchanged = known && base && local.digest == base->digest;
  if (unchanged) {
    if (!remote.exists) return Step::RemoveLocal;
    return remoteAtBase(base, remote) ? Step::Record : Step::Pull;
  }
  if (!remote.exists) return Step::UploadNew;
  if (remoteAtBase(base, remote)) return Step::Upload;
  return remote.digest.empty() ? Step::Compare : Step::Conflict;
}

Uploaded uploadNote(SyncState& state, const std::string& name, const Expect& expect) {
  return uploadFrom(state, name, name, expect);
}

Uploaded uploadFrom(SyncState& state, const std::string& localName, const std::string& name, const Expect& expect) {
  NoteReader reader(localName);
  if (!reader.ok()) return {Stored::Failed, reader.error()};
  Stored stored = storeNote(state.memo, name, reader.source(), expect);
  std::string digest = reader.digest();
  if (stored.result == Stored::Conflict && !stored.missing && !digest.empty()) {
    // Refused because the remote holds something else, or because an earlier
    // attempt whose answer was lost stored these very bytes: look.
    DigestSink remote;
    Fetched f = fetchNote(state.memo, name, remote.sink());
    if (f.result == Fetched::Found && f.digest == digest) stored = {Stored::Done, f.version, false, {}};
  }
  if (stored.result != Stored::Done) {
    Uploaded failed{stored.result, stored.detail, stored.folder};
    failed.held = stored.held;
    return failed;
  }
  // What was sent is the base from now on; when it cannot be told, no base
  // is better than a wrong one (the local copy then counts as changed).
  if (digest.empty()) {
    dropRecord(state, name);
  } else {
    setRecord(state, name, {stored.version, digest});
  }
  return {Stored::Done, {}, false, expect.absent || stored.created};
}

namespace {

Relooked lookAgain(SyncState& state, const std::string& name, const NoteRecord* base, const LocalNote& local,
                   bool unguarded, int rounds);

/// Fetched bytes held in memory.
struct TextSink {
  std::string bytes;
  ContentSink sink{
      [this](std::optional<uint64_t>) {
        bytes.clear();
        return true;
      },
      [this](std::string_view more) {
        bytes += more;
        return true;
      },
      [this] { return blobId(bytes); },
      [] { return std::string("the text is larger than a merge takes"); },
  };
};

/// The text both sides last agreed on: kept here, else fetched by its id
/// where the remote keeps old texts (a state written before bases were kept).
std::optional<std::string> baseText(SyncState& state, const NoteRecord& base) {
  if (std::optional<std::string> kept = readBase(base.digest)) return kept;
  TextSink text;
  ContentSink bounded = sizedSink(text.sink, kMergeLimit);
  Fetched f = fetchBlob(state.memo, base.digest, bounded);
  if (f.result != Fetched::Found || f.digest != base.digest) return std::nullopt;
  (void)keepBaseBytes(text.bytes, nullptr);
  return std::move(text.bytes);
}

/// Puts `text` in place of the note's local file, which holds `was` (checked
/// again: a change made meanwhile outside jt is not merged over). The old
/// bytes go into the trash, and both are on disk before this returns.
bool writeMerged(const std::string& name, const std::string& was, const std::string& text) {
  if (readLocal(name).digest != blobId(was)) return false;
  NoteWriter merged(name);
  std::string error;
  return merged.sink().start(text.size()) && merged.sink().write(text) && !merged.sink().finish().empty() &&
         merged.commit(true, &error);
}

/// Both sides changed: their edits merged into one text, here and then on
/// the remote, when they do not touch. Nothing when they cannot be (keep
/// both then). A refused upload (the remote changed again) looks once more
/// while `rounds` allows.
std::optional<KeptBoth> mergeBoth(SyncState& state, const std::string& name, NoteWriter& fetched, const Fetched& f,
                                  int rounds) {
  const NoteRecord* base = findRecord(state, name);
  // Without a version the upload of the merged text could not be guarded.
  if (!base || f.digest.empty() || f.version.empty()) return std::nullopt;
  std::optional<std::string> remote = fetched.bytes(kMergeLimit);
  std::optional<std::string> local = remote ? readFile(localPath(name), nullptr, kMergeLimit) : std::nullopt;
  std::optional<std::string> old = local ? baseText(state, *base) : std::nullopt;
  if (!old) return std::nullopt;
  Merged m = mergeTexts(*old, *local, *remote);
  if (m.result != Merged::Clean || !writeMerged(name, *local, m.text)) return std::nullopt;
  // The merged text is a change made here against the remote version just
  // fetched: so recorded, a run that stops before the upload leaves a change
  // that the next one uploads, guarded, or merges again.
  (void)keepBaseBytes(*remote, nullptr);
  setRecord(state, name, {f.version, f.digest});
  KeptBoth kept;
  kept.merged = true;
  if (blobId(m.text) == f.digest) {
    kept.ok = true;  // the remote held everything already
    return kept;
  }
  Uploaded up = uploadNote(state, name, Expect{false, f.version, f.digest});
  if (up.result == Stored::Conflict && rounds > 0) {
    const NoteRecord now{f.version, f.digest};
    Relooked again = lookAgain(state, name, &now, readLocal(name), false, rounds - 1);
    // Merged again, or kept both (the copy holding the merged text).
    if (again.kept && (again.kept->merged || again.kept->ok)) return again.kept;
    up = again.kept ? Uploaded{Stored::Failed, again.kept->detail} : again.up;
  }
  kept.ok = kept.uploaded = up.result == Stored::Done;
  if (!kept.ok)
    kept.detail = up.folder                          ? "the remote holds a folder of that name"
                  : up.result == Stored::Conflict ? std::string("the remote note changed again meanwhile")
                                                   : up.detail;
  return kept;
}

KeptBoth keepBothIn(SyncState& state, const std::string& name, NoteWriter& fetched, const Fetched& f, int rounds) {
  if (std::optional<KeptBoth> merged = mergeBoth(state, name, fetched, f, rounds)) return *merged;
  KeptBoth kept;
  kept.neverSynced = findRecord(state, name) == nullptr;
  // The local version goes up under its conflict name before anything here
  // moves: a run killed at any later step leaves that copy on the remote and
  // the note's own file changed (which the next run compares again), never a
  // copy that only this machine holds. A name taken on the remote meanwhile
  // (by another machine's conflict in the same second) gives way to the next.
  std::vector<std::string> taken;
  for (;;) {
    kept.copy = conflictName(name, taken);
    Uploaded up = uploadFrom(state, name, kept.copy, Expect{true, {}});
    if (up.result == Stored::Done) break;
    if (up.result == Stored::Failed || taken.size() >= 8) {
      kept.detail = up.result == Stored::Failed ? "could not upload your version as " + shown(kept.copy) + ": " + up.detail
                                                : "every conflict name tried exists on the remote";
      return kept;
    }
    taken.push_back(kept.copy);
  }
  kept.uploaded = true;
  std::string error;
  if (!moveLocal(name, kept.copy, &error)) {
    kept.detail = "your version is on the remote as " + shown(kept.copy) + ", but " + error;
    return kept;
  }
  if (!fetched.commit(true, &error)) {
    // Put the local version back where it was: nothing may change half-way.
    kept.detail = "your version is on the remote as " + shown(kept.copy) + ", but " + error;
    std::string why;
    if (!moveLocal(kept.copy, name, &why)) kept.detail += "; here it stays in " + shown(kept.copy);
    return kept;
  }
  kept.ok = true;
  setRecord(state, name, {f.version, f.digest});
  return kept;
}

Relooked lookAgain(SyncState& state, const std::string& name, const NoteRecord* base, const LocalNote& local,
                   bool unguarded, int rounds) {
  Relooked out;
  NoteWriter fetched(name);
  Fetched f = fetchNote(state.memo, name, fetched.sink());
  if (f.result == Fetched::Failed) {
    out.up = {Stored::Failed, f.detail};
    return out;
  }
  switch (decide(base, local, RemoteSide{f.result == Fetched::Found, f.version, f.digest})) {
    case Step::Record:
      setRecord(state, name, {f.version, local.digest});
      out.recorded = true;
      out.up = {Stored::Done, {}};
      return out;
    case Step::UploadNew:
      out.up = uploadNote(state, name, Expect{true, {}});
      return out;
    case Step::Upload:
      out.up = f.version.empty() && !unguarded ? Uploaded{Stored::Failed, "the remote names no version to guard the upload"}
                                               : uploadNote(state, name, Expect{false, f.version, f.digest});
      return out;
    default:
      out.kept = keepBothIn(state, name, fetched, f, rounds);
      return out;
  }
}

}  // namespace

KeptBoth keepBoth(SyncState& state, const std::string& name, NoteWriter& fetched, const Fetched& f) {
  return keepBothIn(state, name, fetched, f, 1);
}

Relooked lookAndUpload(SyncState& state, const std::string& name, const NoteRecord* base, const LocalNote& local,
                       bool unguarded) {
  return lookAgain(state, name, base, local, unguarded, 1);
}

namespace {

/// A note's file made again while an older one waited aside: nothing is
/// replaced, and a different text is kept under a conflict name.
void keepBesideNewFile(const std::string& name, SetAside& aside, Report& report) {
  const std::string held = fileHash(aside.heldAt());
  if (!held.empty() && held == fileHash(localPath(name)) && aside.commit()) return;
  const std::string copy = conflictName(name);
  if (aside.keepAs(copy)) {
    report.warning("an interrupted delete of " + shown(name) + " left a copy that differs from the note here; it is kept as " +
                   shown(copy));
  } else {
    aside.leave();
    report.error("an interrupted delete of " + shown(name) + " left a copy in " + shown(aside.heldAt()) + " (" +
                 aside.error() + ")");
  }
}

}  // namespace

void recoverDelete(SyncState& state, const std::string& name, Report& report) {
  SetAside aside(name, SetAside::LeftBehind{});
  if (!aside.ok()) return;
  if (pathExists(localPath(name))) return keepBesideNewFile(name, aside, report);
  const NoteRecord* base = findRecord(state, name);
  DigestSink remote;
  Fetched f = fetchNote(state.memo, name, remote.sink(), base ? base->version : std::string());
  if (f.result == Fetched::Missing) {
    Folder folder = checkFolder(state.memo);
    if (folder.result == Folder::Present) {
      if (aside.commit()) {
        dropRecord(state, name);
        report.warning("finished an interrupted delete of " + shown(name) +
                       ": it is gone from the remote; its text is kept in " + shown(aside.trashedAt()));
        return;
      }
      report.error("could not finish an interrupted delete of " + shown(name) + " (" + aside.error() + ")");
      return;
    }
    f = {Fetched::Failed, {}, {}, folder.detail};
  }
  if (f.result == Fetched::Failed) {
    aside.leave();
    report.warning("an interrupted delete of " + shown(name) + " was neither finished nor undone (" + f.detail +
                   "); its text is in " + shown(asidePath(name)));
    return;
  }
  if (aside.restore()) {
    report.warning("an interrupted delete of " + shown(name) + " is undone: the note is still on the remote, and "
                   "its local copy is back");
  } else {
    report.error("could not undo an interrupted delete of " + shown(name) + " (" + aside.error() + ")");
  }
}

void saveReported(const SyncState& state, Report& report) {
  std::string why;
  if (!saveState(state, &why)) report.error(stateNotSaved(why));
}

std::string conflictMessage(const std::string& name, const KeptBoth& kept) {
  return conflictKept(shown(name), shown(kept.copy), kept.neverSynced);
}

std::string mergedLine(const std::string& name) {
  return "Merged: " + shown(name) + " (changes from here and from the remote)\n";
}

std::string mergedNotUploaded(const std::string& name, const KeptBoth& kept, const std::string& next) {
  return "merged the changes from here and from the remote into " + shown(name) + ", but could not upload it (" +
         kept.detail + "); the merged text is kept locally and " + next + " uploads it";
}

}  // namespace jt
