#include "notes/sync.h"

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/setup.h"
#include "notes/names.h"
#include "notes/progress.h"
#include "notes/reconcile.h"
#include "notes/state.h"
#include "notes/store.h"
#include "remote/remote.h"
#include "support/escape.h"
#include "support/io.h"

namespace jt {
namespace {

// Downloads are written without a flush each and flushed together before
// they replace anything: a crash can then cost a download, never a text.
// Each waiting download holds a descriptor, so a batch is as large as the
// descriptor limit allows (raised to its hard maximum for the run): one
// flush for a sync of any usual size.
size_t batchSize() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 64;
  rlim_t want = std::min<rlim_t>(limit.rlim_max, 8192);
  if (limit.rlim_cur < want) {
    limit.rlim_cur = want;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  // Room left for the connection, the state, the lock and the libraries.
  return limit.rlim_cur > 192 ? std::min<size_t>(4096, (limit.rlim_cur - 64) / 2) : 64;
}

struct PendingPull {
  std::string name;
  std::string localDigest;  ///< what the local file held when the pull was decided ("" when none)
  bool hadLocal = false;
  std::unique_ptr<NoteWriter> writer;
  Fetched fetched;
};

class Syncer {
 public:
  Syncer() : state_(loadState(remoteIdentity())) {}

  int run() {
    Listing listing = listNotes(state_.memo);
    if (!listing.ok) {
      error("could not list the remote notes (" + listing.detail + "); " +
            (listing.notes.empty() ? "no local note was changed" : "only the notes it did list are synced"));
    }
    for (const std::string& name : listing.refused)
      warning("skipped the remote note " + shown(name) + ": that name cannot be a local note");
    std::set<std::string> seen;
    size_t done = 0;
    for (const RemoteNote& note : listing.notes) {
      ++done;
      if (!seen.insert(noteKey(note.name)).second) continue;
      progress_.step("Syncing " + std::to_string(done) + "/" + std::to_string(listing.notes.size()) + " " +
                     shown(note.name));
      syncOne(note);
      if (pending_.size() >= batch_) commitPending();
    }
    commitPending();
    saveReported(state_, report_);
    return report_.status();
  }

 private:
  void error(const std::string& text) { report_.error(text); }
  void warning(const std::string& text) { report_.warning(text); }

  void syncOne(const RemoteNote& note) {
    const std::string& name = note.name;
    if (openElsewhere(name)) {
      warning("kept local " + shown(name) + ": it is open in an editor");
      return;
    }
    LocalNote local = readLocal(name);
    if (local.exists && local.digest.empty()) {
      error("could not read the local copy of " + shown(name) + " (" + local.error + "); it was left alone");
      return;
    }
    RemoteSide remote{true, note.version, note.digest};
    Step step = decide(findRecord(state_, name), local, remote);
    switch (step) {
      case Step::Record:
        setRecord(state_, name, {note.version, local.digest});
        return;
      case Step::Pull:
        fetch(note, local, false);
        return;
      case Step::Upload:
        warning(keptLocalChanges(shown(name)));
        return;
      case Step::Compare:
      case Step::Conflict:
        fetch(note, local, true);
        return;
      case Step::Forget:
      case Step::RemoveLocal:
      case Step::UploadNew:
        return;  // not for a listed note
    }
  }

  void fetch(const RemoteNote& note, const LocalNote& local, bool compare) {
    auto writer = std::make_unique<NoteWriter>(note.name);
    Fetched f = fetchNote(state_.memo, note.name, writer->sink());
    if (f.result == Fetched::Failed) {
      error("could not download " + shown(note.name) + " (" + f.detail + "); " +
            (local.exists ? "the local copy is unchanged" : "it has no local copy yet"));
      return;
    }
    if (f.result == Fetched::Missing) {
      // Removed since it was listed; the next run sees it gone.
      return;
    }
    if (!compare) {
      pending_.push_back({note.name, local.digest, local.exists, std::move(writer), f});
      return;
    }
    const NoteRecord* base = findRecord(state_, note.name);
    switch (decide(base, local, RemoteSide{true, f.version, f.digest})) {
      case Step::Record:
        setRecord(state_, note.name, {f.version, local.digest});
        return;
      case Step::Upload:
        setRecord(state_, note.name, {f.version, base ? base->digest : std::string()});
        warning(keptLocalChanges(shown(note.name)));
        return;
      case Step::Pull:
        pending_.push_back({note.name, local.digest, local.exists, std::move(writer), f});
        return;
      default: {
        KeptBoth kept = keepBoth(state_, note.name, *writer, f);
        if (kept.ok) {
          error(conflictMessage(note.name, kept));
        } else {
          error(conflictNotKept(shown(note.name), kept.detail, "the local copy is unchanged"));
        }
      }
    }
  }

  void commitPending() {
    if (pending_.empty()) return;
    std::string why;
    bool flushed = flushAll(&why);
    for (PendingPull& p : pending_) {
      // A change made since the pull was decided (by hand, outside jt) wins.
      LocalNote now = readLocal(p.name);
      if (now.exists != p.hadLocal || now.digest != p.localDigest || openElsewhere(p.name)) {
        warning("kept local " + shown(p.name) + ": it changed while it was synced");
        continue;
      }
      std::string error;
      if (p.writer->commit(!flushed, &error)) {
        setRecord(state_, p.name, {p.fetched.version, p.fetched.digest});
      } else {
        this->error("could not write the downloaded " + shown(p.name) + " (" + error + "); " +
                    (p.hadLocal ? "the local copy is unchanged" : "it has no local copy yet"));
      }
    }
    pending_.clear();
  }

  Progress progress_;
  size_t batch_ = batchSize();
  SyncState state_;
  std::vector<PendingPull> pending_;
  Report report_;
};

}  // namespace

int syncAll() {
  writeOut("Syncing paths... [" + engine + "]\n");
  int status;
  {
    StoreLock lock;
    status = Syncer().run();
  }
  writeOut("Sync complete.\n");
  return status;
}

}  // namespace jt
