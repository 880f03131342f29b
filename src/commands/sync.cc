#include "commands/sync.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/setup.h"
#include "store/names.h"
#include "terminal/progress.h"
#include "commands/reconcile.h"
#include "store/state.h"
#include "store/store.h"
#include "remote/remote.h"
#include "support/escape.h"
#include "support/io.h"
#include "support/report.h"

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

/// What the pass does with one note.
enum class Act {
  Nothing,  ///< left as it is (said so already, or nothing to do)
  Record,   ///< both sides hold the same bytes
  Forget,   ///< gone on both sides: drop the record
  Pull,     ///< bring the remote note down
  Restore,  ///< the same, for a synced note deleted here by hand
  Compare,  ///< changed here, and maybe on the remote: fetch it to decide
  Upload,   ///< changed here only: upload, guarded by the base version
  Create,   ///< new here, or deleted on the remote after a change here: create-only upload
  Remove,   ///< deleted on the remote, nothing new here: into the trash
};

struct Planned {
  Act act = Act::Nothing;
  std::string name;
  std::optional<RemoteNote> remote;
  LocalNote local;
  std::optional<NoteRecord> base;
  bool both = false;  ///< Compare: the listing shows the remote changed too
};

struct PendingPull {
  std::string name;
  std::string localDigest;  ///< what the local file held when the pull was decided ("" when none)
  bool hadLocal = false;
  bool restore = false;     ///< say so: the note had been deleted here by hand
  std::unique_ptr<NoteWriter> writer;
  Fetched fetched;
  bool ready = false;  ///< to be put in place: the old text is kept
};

/// The command that deletes a note everywhere, as the user would type it.
std::string deleteCommandFor(const std::string& name) {
  std::string stem = name.substr(0, name.size() - 3);
  bool plain = !stem.empty() && std::all_of(stem.begin(), stem.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '/' || c >= 0x80;
  });
  if (plain) return "jt -d " + stem;
  std::string quoted = "'";
  for (char c : stem) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "jt -d " + quoted + "'";
}

class Syncer {
 public:
  explicit Syncer(const SyncOptions& options) : options_(options), state_(loadState(remoteIdentity())) {
    // The records are what make a note missing on the remote look deleted
    // there: without them, such a note is new here and goes up.
    if (options_.reupload) state_.notes.clear();
  }

  int run() {
    if (!options_.dryRun)
      for (const std::string& name : notesSetAside()) recoverDelete(state_, name, report_);
    // Nothing else has been said yet: any failure so far is a note left as it was.
    if (report_.failed()) incomplete_ = true;
    std::vector<Planned> plan = makePlan();
    if (options_.dryRun) {
      preview(plan);
      return report_.status();
    }
    total_ = static_cast<size_t>(std::count_if(plan.begin(), plan.end(), [](const Planned& p) { return !trivial(p.act); }));
    for (Planned& p : plan) {
      if (trivial(p.act)) {
        execute(p);
        continue;
      }
      // Downloads wait for a batch: the remote fetches them together, as
      // it pays there (one archive, several transfers at once).
      if (p.act == Act::Pull || p.act == Act::Restore || p.act == Act::Compare) {
        wanted_.push_back(&p);
        if (wanted_.size() >= batch_) fetchWanted();
        continue;
      }
      progress_.step(counted(p.name));
      execute(p);
      ++done_;
      if (pending_.size() >= batch_) commitPending();
    }
    fetchWanted();
    commitPending();
    if (countOnly_ && downloaded_ > 0)
      writeOut("Downloaded " + std::to_string(downloaded_) + (downloaded_ == 1 ? " note.\n" : " notes.\n"));
    for (const std::string& why : pruneTrash()) warning(escapeForTerminal(why));
    std::string why;
    if (!saveState(state_, &why)) {
      error(stateNotSaved(why));
      incomplete_ = true;
    }
    return report_.status();
  }

  /// Notes that could not be synced.
  size_t failures() const { return failed_.size(); }
  /// Every note was synced: the listing was whole, nothing failed (a
  /// conflict kept as two notes is synced).
  bool complete() const { return !incomplete_ && failed_.empty(); }

 private:
  void error(const std::string& text) { report_.error(text); }
  void failure(const std::string& name, const std::string& text) {
    error(text);
    failed_.insert(noteKey(name));
  }
  void warning(const std::string& text) { report_.warning(text); }

  /// Acts that cost no request and say nothing.
  static bool trivial(Act act) { return act == Act::Nothing || act == Act::Record || act == Act::Forget; }
  /// The status line: how far the sync is, and the note at hand.
  std::string counted(const std::string& what) const {
    return "Syncing " + std::to_string(done_ + 1) + "/" + std::to_string(total_) + " " + shown(what);
  }

  /// --dry-run: the lines a sync would print for the plan, in its words.
  void preview(const std::vector<Planned>& plan) {
    size_t downloads = 0;
    for (const Planned& p : plan) {
      const std::string name = shown(p.name);
      switch (p.act) {
        case Act::Pull:
          // Counted on a first sync into an empty folder, as the sync counts them.
          if (!countOnly_) writeOut("Would download: " + name + "\n");
          ++downloads;
          break;
        case Act::Restore:
          writeOut("Would restore: " + name + " (deleted here outside jt)\n");
          break;
        case Act::Compare:
          writeOut("Would compare: " + name +
                   (!p.base  ? " (on both sides, never synced from here)\n"
                    : p.both ? " (changed on both sides)\n"
                             : " (changed here and maybe on the remote)\n"));
          break;
        case Act::Upload:
        case Act::Create:
          writeOut("Would upload: " + name + "\n");
          break;
        case Act::Remove:
          writeOut("Would remove here (deleted on the remote): " + name + "\n");
          break;
        default:
          break;
      }
    }
    if (countOnly_ && downloads > 0)
      writeOut("Would download " + std::to_string(downloads) + (downloads == 1 ? " note.\n" : " notes.\n"));
  }

  // --- The plan: one entry per note of the listing, of the notes folder and
  // of the records, decided from what is known without a request.

  std::vector<Planned> makePlan() {
    const std::string memo = state_.memo;
    Listing listing = listNotes(state_.memo);
    if (!options_.force && !trusted(listing)) {
      // Nothing is done against that remote: the next run checks it again.
      state_.memo = memo;
      incomplete_ = true;
      return {};
    }
    // An empty listing while notes are recorded here may mean the repository
    // or the notes folder is gone (deleted, or out of reach of the account),
    // which says nothing about any note: make sure before trusting it.
    if (listing.ok && listing.notes.empty() && !state_.notes.empty()) {
      Folder folder = checkFolder(state_.memo);
      if (folder.result != Folder::Present) {
        listing.ok = false;
        listing.detail = folder.detail;
      }
    }
    if (listing.ok) state_.synced = time(nullptr);
    if (!listing.ok) {
      incomplete_ = true;
      error("could not list the remote notes (" + listing.detail + "); " +
            (listing.notes.empty() ? "no local note was changed" : "only the notes it did list are synced"));
    }
    for (const std::string& name : listing.refused)
      warning("skipped the remote note " + shown(name) + ": that name cannot be a local note");
    // Neither pulled, nor uploaded over, nor taken for a note deleted there.
    std::set<std::string> notNotes;
    for (const NotANote& skip : listing.skipped) {
      warning("skipped " + skip.what + " " + shown(skip.name) + " " + skip.why);
      notNotes.insert(noteKey(skip.name));
    }

    std::vector<Planned> plan;
    std::map<std::string, size_t> byKey;
    auto add = [&](const std::string& name) -> Planned* {
      auto [it, fresh] = byKey.emplace(noteKey(name), plan.size());
      if (!fresh) return nullptr;
      plan.push_back({Act::Nothing, name, std::nullopt, {}, std::nullopt});
      return &plan.back();
    };
    for (const RemoteNote& note : listing.notes)
      if (Planned* p = add(note.name)) p->remote = note;
    std::vector<SkippedFile> skipped;
    std::vector<std::string> local = listLocalNotes(&skipped);
    for (const SkippedFile& file : skipped)
      warning("skipped the local file " + shown(file.name) + ": " + file.why);
    // A first sync into an empty folder counts its downloads rather than naming each.
    countOnly_ = state_.notes.empty() && local.empty();
    for (const std::string& name : local) add(name);
    warnFoldedNames(plan);
    if (listing.ok) warnOtherAddress(listing, local);
    // Records of names that no listing gives back (written by an older
    // version, or by hand) stay out: their absence says nothing.
    for (const auto& [key, record] : state_.notes)
      if (acceptableListedName(key)) add(key);

    size_t recorded = 0, missing = 0;
    for (Planned& p : plan) {
      if (const NoteRecord* base = findRecord(state_, p.name)) p.base = *base;
      if (!p.base || notNotes.count(noteKey(p.name))) continue;
      ++recorded;
      if (!p.remote) ++missing;
    }

    for (Planned& p : plan) p.act = notNotes.count(noteKey(p.name)) ? Act::Nothing : decideOne(p, listing.ok);

    // A wiped or replaced remote lacks most notes at once; a deletion made
    // on purpose elsewhere rarely does. Then nothing is removed without --force.
    if (listing.ok && mostAtOnce(missing, recorded) &&
        std::any_of(plan.begin(), plan.end(), [](const Planned& p) { return p.act == Act::Remove; }))
      valve(plan, missing, recorded);
    return plan;
  }

  /// False, said once, when the remote was rewritten since the last sync
  /// (or whether it was cannot be told): then neither side is touched.
  bool trusted(const Listing& listing) {
    if (listing.lineage.result == Lineage::Failed) {
      error("could not tell whether the remote was rewritten since the last sync (" + listing.lineage.detail +
            "), so nothing was pulled, removed or uploaded");
      return false;
    }
    std::optional<std::string> why = rewriteShown(state_, listing);
    if (!why) return true;
    error("the remote was rewritten since the last sync (" + *why +
          "), so nothing was pulled, removed or uploaded; if it is meant to be so, jt -s --force syncs with it as it "
          "is now");
    return false;
  }

  /// The remote lacks most of the notes synced here: nothing is removed
  /// here unless --force says so.
  void valve(std::vector<Planned>& plan, size_t missing, size_t recorded) {
    const std::string lacks =
        "the remote lacks " + std::to_string(missing) + " of the " + std::to_string(recorded) + " notes synced here";
    if (options_.force) {
      if (options_.dryRun)
        writeOut("With --force: " + lacks + " (a wiped or replaced remote looks like this), and those unchanged here "
                 "would be moved into " + shown(trashDir()) + "\n");
      return;
    }
    for (Planned& p : plan)
      if (p.act == Act::Remove) p.act = Act::Nothing;
    if (options_.dryRun) {
      writeOut("Would remove nothing here: " + lacks + " (a wiped or replaced remote looks like this); jt -s --force "
               "would move them into " + shown(trashDir()) + ", jt -s --reupload would upload them again\n");
      return;
    }
    incomplete_ = true;
    error(lacks + ", so none was removed here (a wiped or replaced remote looks like this); "
          "if they were deleted on purpose, jt -s --force moves them into " + shown(trashDir()) +
          "; if not, jt -s --reupload uploads them again, keeping both where the texts differ");
  }

  /// Names this system keeps apart that another would take for one file.
  void warnFoldedNames(const std::vector<Planned>& plan) {
    std::map<std::string, std::string> byFold;
    for (const Planned& p : plan) {
      auto [it, fresh] = byFold.emplace(foldName(p.name, true), p.name);
      if (fresh) continue;
      const std::string& one = std::max(it->second, p.name);
      const std::string& other = std::min(it->second, p.name);
      bool form = foldName(one, false) == foldName(other, false);
      warning(shown(one) + " and " + shown(other) +
              (form ? " differ only in Unicode normalisation: on a system that normalises names they would be one file"
                    : " differ only in case: on a case-insensitive system they would be one file"));
    }
  }

  /// Records made against another address of this remote (its URL
  /// rewritten after a redirect) tell nothing about this listing's versions:
  /// the notes they cover are compared as never synced, and the user told.
  void warnOtherAddress(const Listing& listing, const std::vector<std::string>& local) {
    const std::string kind = state_.remote.substr(0, state_.remote.find(' '));
    std::set<std::string> listed;
    for (const RemoteNote& note : listing.notes) listed.insert(noteKey(note.name));
    for (const auto& [id, names] : otherRemotesNotes(state_)) {
      // (A second section of this very remote, which the state ignores, is no other address.)
      if (id.substr(0, id.find(' ')) != kind || id == state_.remote) continue;
      // Those it covers that are on both sides without a record here are
      // the ones the records leave in doubt.
      size_t shared = 0, unrecorded = 0;
      for (const std::string& name : names) {
        if (!listed.contains(name)) continue;
        ++shared;
        if (!findRecord(state_, name) && std::binary_search(local.begin(), local.end(), name)) ++unrecorded;
      }
      if (shared * 2 <= names.size() || unrecorded == 0) continue;
      // The same notes under another address: most likely this remote's
      // own, but only "perhaps" is true.
      warning("the records of these notes here were made against another address (" +
              escapeForTerminal(id.substr(id.rfind(' ') + 1)) +
              "), perhaps of this remote, so jt could not tell what changed since; the " + std::to_string(unrecorded) +
              " not synced with this address are compared: equal ones are recorded, different ones kept both");
      return;
    }
  }

  Act decideOne(Planned& p, bool complete) {
    const std::string& name = p.name;
    // Another file system may hold it; this one cannot, and no run will change that.
    if (nameTooLong(name)) {
      warning("skipped " + shown(name) + ": its name is too long to be stored here");
      return Act::Nothing;
    }
    // Nothing here is followed out of the notes folder, or written through a link.
    if (throughLink(name)) {
      warning("skipped " + shown(name) + ": its local path is a symbolic link");
      return Act::Nothing;
    }
    // A note that the listing did not show may be there all the same.
    if (!p.remote && !complete) return Act::Nothing;
    if (openElsewhere(name)) {
      warning("kept local " + shown(name) + ": it is open in an editor");
      return Act::Nothing;
    }
    p.local = readLocal(name);
    if (p.local.exists && p.local.digest.empty()) {
      failure(name, "could not read the local copy of " + shown(name) + " (" + p.local.error + "); it was left alone");
      return Act::Nothing;
    }
    RemoteSide remote;
    if (p.remote) remote = {true, p.remote->version, p.remote->digest};
    const NoteRecord* base = p.base ? &*p.base : nullptr;
    switch (decide(base, p.local, remote)) {
      case Step::Forget:
        return Act::Forget;
      case Step::Record:
        return Act::Record;
      case Step::Pull:
        return base && !p.local.exists ? Act::Restore : Act::Pull;
      case Step::RemoveLocal:
        return Act::Remove;
      case Step::Upload:
        return Act::Upload;
      case Step::UploadNew:
        return Act::Create;
      case Step::Compare:
        return Act::Compare;
      case Step::Conflict:
        p.both = true;
        return Act::Compare;
    }
    return Act::Nothing;
  }

  // --- Carrying the plan out.

  void execute(const Planned& p) {
    const NoteRecord* base = p.base ? &*p.base : nullptr;
    switch (p.act) {
      case Act::Nothing:
        return;
      case Act::Record:
        setRecord(state_, p.name, {p.remote->version, p.local.digest});
        return;
      case Act::Forget:
        dropRecord(state_, p.name);
        return;
      case Act::Pull:
      case Act::Restore:
        fetch(p, false);
        return;
      case Act::Compare:
        fetch(p, true);
        return;
      case Act::Upload:
        upload(p.name, p.local, base, Expect{false, base->version, base->digest});
        return;
      case Act::Create:
        upload(p.name, p.local, base, Expect{true, {}});
        return;
      case Act::Remove:
        remove(p);
        return;
    }
  }

  void fetch(const Planned& p, bool compare) {
    auto writer = std::make_unique<NoteWriter>(p.name);
    Fetched f = fetchNote(state_.memo, p.name, writer->sink());
    fetched(p, compare, std::move(writer), f);
  }

  void fetchWanted() {
    std::vector<std::unique_ptr<NoteWriter>> writers;
    std::vector<FetchJob> jobs;
    for (const Planned* p : wanted_) {
      writers.push_back(std::make_unique<NoteWriter>(p->name));
      jobs.push_back({&*p->remote, &writers.back()->sink()});
    }
    if (wanted_.empty()) return;
    // The count moves as each download ends, and the line names the next
    // one (with, for an archive, how many of its bytes came).
    progress_.step(counted(wanted_[0]->name));
    fetchNotes(state_.memo, jobs, [&](size_t i, const Fetched& f) {
      ++done_;
      progress_.step(counted(wanted_[std::min(i + 1, wanted_.size() - 1)]->name));
      fetched(*wanted_[i], wanted_[i]->act == Act::Compare, std::move(writers[i]), f);
    });
    wanted_.clear();
    commitPending();
  }

  void fetched(const Planned& p, bool compare, std::unique_ptr<NoteWriter> writer, const Fetched& f) {
    const std::string& name = p.name;
    if (f.notANote) return warning("skipped " + shown(name) + ": it is " + f.detail + ", not a note");
    if (f.result == Fetched::Failed) {
      failure(name, "could not download " + shown(name) + " (" + f.detail + "); " +
                        (p.local.exists ? "the local copy is unchanged" : "it has no local copy yet"));
      return;
    }
    if (f.result == Fetched::Missing) {
      // Removed since it was listed; the next run sees it gone.
      return;
    }
    if (!compare) {
      pending_.push_back({name, p.local.digest, p.local.exists, p.act == Act::Restore, std::move(writer), f});
      return;
    }
    const NoteRecord* base = findRecord(state_, name);
    switch (decide(base, p.local, RemoteSide{true, f.version, f.digest})) {
      case Step::Record:
        setRecord(state_, name, {f.version, p.local.digest});
        return;
      case Step::Upload:
        upload(name, p.local, base, Expect{false, f.version, f.digest});
        return;
      case Step::Pull:
        pending_.push_back({name, p.local.digest, p.local.exists, false, std::move(writer), f});
        return;
      default:
        keepBoth(name, *writer, f);
    }
  }

  void keepBoth(const std::string& name, NoteWriter& fetched, const Fetched& f) {
    reportKept(name, jt::keepBoth(state_, name, fetched, f));
  }

  void reportKept(const std::string& name, const KeptBoth& kept) {
    if (kept.merged) {
      if (kept.ok) return writeOut(mergedLine(name));
      return failure(name, mergedNotUploaded(name, kept, "the next jt -s"));
    }
    if (kept.ok) {
      error(conflictMessage(name, kept));
    } else {
      failure(name, conflictNotKept(shown(name), kept.detail, "the local copy is unchanged"));
    }
  }

  /// Uploads a note changed here. A refusal means the remote is not as the
  /// plan thought: look at it and decide again, as an edit would.
  void upload(const std::string& name, const LocalNote& local, const NoteRecord* base, const Expect& expect) {
    // A base without a version (a server that names none) guards nothing.
    Uploaded up{Stored::Conflict, {}};
    if (expect.absent || !expect.version.empty()) up = uploadNote(state_, name, expect);
    if (up.result == Stored::Conflict) {
      Relooked again = lookAndUpload(state_, name, base, local, false);
      if (again.kept) return reportKept(name, *again.kept);
      if (again.recorded) return;
      up = again.up;
    }
    if (up.result == Stored::Done) {
      writeOut("Uploaded: " + shown(name) + "\n");
      return;
    }
    if (up.folder) return failure(name, blockedByFolder(shown(name)));
    // The remote takes no writes for now: said once, for every note it holds back.
    if (up.held) {
      if (!held_) error("stopped uploading at " + shown(name) + " (" + up.detail + "); the notes changed here are kept "
                        "locally and a later jt -s uploads them");
      held_ = true;
      failed_.insert(noteKey(name));
      return;
    }
    failure(name, "could not upload " + shown(name) + " (" +
                      (up.result == Stored::Conflict && !up.detail.starts_with(kLockedDetail)
                           ? std::string("the remote note changed meanwhile")
                           : up.detail) +
                      "); your changes are kept locally and the next jt -s uploads them");
  }

  void remove(const Planned& p) {
    // Changed since the plan was made (by hand, outside jt): it stays.
    LocalNote now = readLocal(p.name);
    if (!now.exists || now.digest != p.local.digest) {
      warning("kept local " + shown(p.name) + ": it changed while it was synced");
      return;
    }
    std::string why, kept;
    if (!trashLocal(p.name, &why, &kept)) {
      failure(p.name, "could not remove " + shown(p.name) + ", deleted on the remote (" + why + "); it is still here");
      return;
    }
    dropRecord(state_, p.name);
    writeOut("Removed here (deleted on the remote): " + shown(p.name) + " (kept in " + shown(kept) + ")\n");
  }

  /// A note came down or changed here. (A version that proved nothing, a
  /// racy one, is fetched again: the same bytes coming down change nothing.)
  void downloadedOne(const std::string& name) {
    if (countOnly_)
      ++downloaded_;
    else
      writeOut("Downloaded: " + shown(name) + "\n");
  }

  void commitPending() {
    if (pending_.empty()) return;
    for (PendingPull& p : pending_) {
      // A change made since the pull was decided (by hand, outside jt) wins.
      LocalNote now = readLocal(p.name);
      if (now.exists != p.hadLocal || now.digest != p.localDigest || openElsewhere(p.name)) {
        warning("kept local " + shown(p.name) + ": it changed while it was synced");
        continue;
      }
      std::string error;
      p.ready = p.writer->keepReplaced(&error);
      if (!p.ready)
        failure(p.name, "could not write the downloaded " + shown(p.name) + " (" + error + "); the local copy is unchanged");
    }
    // One flush puts the downloads and the trash's links to the old texts on
    // disk, before any download takes a note's name.
    std::string why;
    bool flushed = flushAll(&why);
    for (PendingPull& p : pending_) {
      if (!p.ready) continue;
      std::string error;
      if (p.writer->commit(!flushed, &error)) {
        setRecord(state_, p.name, {p.fetched.version, p.fetched.digest});
        if (p.restore)
          writeOut("Restored: " + shown(p.name) + " (deleted here outside jt; " + shown(deleteCommandFor(p.name)) +
                   " deletes it everywhere)\n");
        else if (!p.hadLocal || p.localDigest != p.fetched.digest)
          downloadedOne(p.name);
      } else {
        failure(p.name, "could not write the downloaded " + shown(p.name) + " (" + error + "); " +
                            (p.hadLocal ? "the local copy is unchanged" : "it has no local copy yet"));
      }
    }
    pending_.clear();
  }

  SyncOptions options_;
  Progress progress_;
  size_t total_ = 0;       ///< entries that do some work, for the status line
  size_t done_ = 0;        ///< of those, how many are done
  bool countOnly_ = false;  ///< a first sync into an empty folder: one count line for the downloads
  size_t downloaded_ = 0;
  size_t batch_ = batchSize();
  SyncState state_;
  std::vector<const Planned*> wanted_;  ///< downloads waiting for their batch
  std::vector<PendingPull> pending_;
  std::set<std::string> failed_;
  bool incomplete_ = false;  ///< a failure that is no one note's: the listing, the safety valve, the state
  bool held_ = false;        ///< the remote holds writes back: said once
  Report report_{remoteSecrets()};
};

}  // namespace

int syncAll(const SyncOptions& options) {
  writeOut("Syncing paths... [" + engine + "]\n");
  int status;
  size_t failures;
  bool complete;
  try {
    StoreLock lock;
    Syncer syncer(options);
    status = syncer.run();
    failures = syncer.failures();
    complete = syncer.complete();
  } catch (...) {
    // Refused (the lock, the state) or stopped: the last line stays true.
    writeOut("Sync incomplete.\n");
    throw;
  }
  if (options.dryRun)
    writeOut("Dry run: nothing was changed.\n");
  else
    writeOut(complete ? "Sync complete.\n" : "Sync incomplete.\n");
  if (failures > 0) failNow(std::to_string(failures) + (failures == 1 ? " note" : " notes") + " could not be synced");
  return status;
}

}  // namespace jt
