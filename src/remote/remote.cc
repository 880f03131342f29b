/*
 * Forwards each remote operation to the engine that currentEngine() returns, and gives a fallback
 * answer where that engine leaves an optional function unset. Batch fetches get more work here:
 * jobs whose listed size is known have their sink wrapped in a byte limit, then either the
 * engine's own fetchMany takes the whole batch or single fetches are spread over a few threads.
 * Sinks are bundles of callbacks around shared state, and start resets that state so a retried
 * transfer counts afresh.
 */
#include "remote/remote.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "config/config.h"
#include "remote/engine.h"
#include "remote/http.h"
#include "support/digest.h"
#include "support/files.h"

namespace jt {

Fetched fetchNote(std::string& memo, const std::string& name, const ContentSink& sink, const std::string& known) {
  return currentEngine().fetch(memo, name, sink, known);
}

Fetched fetchBlob(std::string& memo, const std::string& id, const ContentSink& sink) {
  const Engine& e = currentEngine();
  // An engine that keeps no old texts answers like one that has none of that id.
  if (!e.fetchBlob) return {Fetched::Missing, {}, {}, {}};
  return e.fetchBlob(memo, id, sink);
}

namespace {

/// Runs `fetch` for every job on up to kTransfers threads at once, each with
/// a connection of its own, and hands the results to `done` in the order of
/// the jobs, in the caller's thread, as soon as each is there.
void inParallel(const std::vector<FetchJob>& jobs, const std::function<Fetched(const FetchJob&)>& fetch,
                const std::function<void(size_t index, const Fetched&)>& done) {
  constexpr size_t kTransfers = 4;
  // A lone job runs in the caller's thread, which is not quieted, so its progress can still show.
  if (jobs.size() < 2) {
    for (size_t i = 0; i < jobs.size(); ++i) done(i, fetch(jobs[i]));
    return;
  }
  std::vector<std::optional<Fetched>> results(jobs.size());
  std::mutex mutex;
  std::condition_variable ready;
  std::atomic<size_t> next{0};
  auto work = [&] {
    quietTransfers();
    // The atomic increment gives each index to one thread only; a thread that draws an index past
    // the end stops.
    for (size_t i; (i = next++) < jobs.size();) {
      Fetched f = fetch(jobs[i]);
      // The fetch above runs unlocked so transfers overlap; the lock covers only handing over the
      // result.
      std::lock_guard lock(mutex);
      results[i] = std::move(f);
      ready.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::min(kTransfers, jobs.size()); ++t) threads.emplace_back(work);
  for (size_t i = 0; i < jobs.size(); ++i) {
    std::unique_lock lock(mutex);
    // Waiting slot by slot keeps the order: if job 2 ends before job 0, its result stays in its
    // slot until done has run for 0 and 1.
    ready.wait(lock, [&] { return results[i].has_value(); });
    Fetched f = std::move(*results[i]);
    // Released before the callback, so a slow done does not keep workers from storing their
    // results.
    lock.unlock();
    done(i, f);
  }
  // The workers use results, mutex and next by reference, so they must end before this frame does.
  for (std::thread& t : threads) t.join();
}

std::string bytesText(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

// Shared by the four callbacks, so a copy of the ContentSink stays usable after its DigestSink is
// gone.
struct DigestSink::Hash {
  BlobIdStream stream;
  std::string error;
};

DigestSink::DigestSink() : hash_(std::make_shared<Hash>()) {
  sink_.start = [h = hash_](std::optional<uint64_t> size) {
    h->error.clear();
    if (h->stream.start(size)) return true;
    h->error = errnoText("cannot hold the download");
    return false;
  };
  sink_.write = [h = hash_](std::string_view bytes) { return h->stream.update(bytes); };
  sink_.finish = [h = hash_] { return h->stream.finish(); };
  sink_.error = [h = hash_] {
    // No stored error means that start succeeded, so the failure came from a later step.
    return h->error.empty() ? std::string("the answer did not hold as many bytes as it announced") : h->error;
  };
}

ContentSink sizedSink(const ContentSink& sink, uint64_t limit) {
  struct Count {
    uint64_t got = 0;
    std::string why;
  };
  auto count = std::make_shared<Count>();
  ContentSink out;
  out.start = [&sink, limit, count](std::optional<uint64_t> size) {
    count->got = 0;
    count->why.clear();
    if (size && *size > limit) {
      count->why = "the remote announced " + bytesText(*size) + ", more than the " + bytesText(limit) + " it listed";
      return false;
    }
    return sink.start(size);
  };
  out.write = [&sink, limit, count](std::string_view bytes) {
    // got never exceeds limit, so the subtraction cannot wrap. With limit 100 and got 90, a chunk
    // of 10 passes and one of 11 is refused whole.
    if (bytes.size() > limit - count->got) {
      count->why = "the remote sent more than the " + bytesText(limit) + " it listed";
      return false;
    }
    count->got += bytes.size();
    return sink.write(bytes);
  };
  out.finish = [&sink] { return sink.finish(); };
  // A refusal made here never reached the inner sink, so its own reason comes first.
  out.error = [&sink, count] { return count->why.empty() ? sink.error() : count->why; };
  return out;
}

void fetchNotes(std::string& memo, const std::vector<FetchJob>& given,
                const std::function<void(size_t index, const Fetched&)>& done) {
  const Engine& e = currentEngine();
  // A note the listing gave a size is held to it, whatever the engine: a
  // hostile or broken answer cannot fill the disk.
  std::vector<ContentSink> sized;
  // Jobs point into this vector; growing it past its capacity would move the sinks and leave those
  // pointers dangling.
  sized.reserve(given.size());
  std::vector<FetchJob> jobs = given;
  for (FetchJob& job : jobs) {
    // Tests whether a size is known, not whether it is zero: a note listed at 0 bytes is still
    // held to 0.
    if (!job.note->size) continue;
    sized.push_back(sizedSink(*job.sink, *job.note->size));
    job.sink = &sized.back();
  }
  if (e.fetchMany) return e.fetchMany(memo, jobs, done);
  // One note per request: several at once. Each transfer works on a copy of
  // the memo, so the threads share nothing.
  inParallel(jobs, [&](const FetchJob& job) {
    std::string own = memo;
    return e.fetch(own, job.note->name, *job.sink, {});
  }, done);
}

Stored storeNote(std::string& memo, const std::string& name, const ContentSource& source, const Expect& expect) {
  return currentEngine().store(memo, name, source, expect);
}

Removed removeNote(std::string& memo, const std::string& name, const std::string& expectedVersion,
                   const std::string& expectedDigest) {
  return currentEngine().remove(memo, name, expectedVersion, expectedDigest);
}

Folder checkFolder(std::string& memo, const std::string& folder) { return currentEngine().checkFolder(memo, folder); }

bool remoteMoves() { return currentEngine().move != nullptr; }

Moved moveNote(std::string& memo, const std::string& oldName, const std::string& newName) {
  const Engine& e = currentEngine();
  if (!e.move) return {Moved::Failed, "the " + std::string(e.account) + " engine cannot move notes"};
  return e.move(memo, oldName, newName);
}

Listing listNotes(std::string& memo) { return currentEngine().list(memo); }

Lineage checkLineage(std::string& memo) {
  const Engine& e = currentEngine();
  return e.lineage ? e.lineage(memo) : Lineage{};
}

bool sameVersion(const std::string& a, const std::string& b) { return currentEngine().sameVersion(a, b); }

bool versionsDiffer(const std::string& a, const std::string& b) {
  const Engine& e = currentEngine();
  if (e.differ) return e.differ(a, b);
  // A version that does not even equal itself, such as an empty one, cannot be compared, so the
  // answer is false rather than a claimed difference.
  return e.sameVersion(a, a) && e.sameVersion(b, b) && !e.sameVersion(a, b);
}

std::string remoteIdentity() { return currentEngine().identity(config); }

std::vector<std::string> remoteSecrets() {
  const Engine& e = currentEngine();
  return e.secrets ? e.secrets(config) : std::vector<std::string>();
}

std::vector<std::string> takeRemoteWarnings() {
  const Engine& e = currentEngine();
  return e.warnings ? e.warnings() : std::vector<std::string>();
}

}  // namespace jt
