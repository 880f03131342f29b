// The GitHub engine's fetches: one note, a blob by its id, and many notes
// out of one archive of the repository where that costs less.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "remote/archive.h"
#include "remote/github.h"
#include "remote/github_internal.h"
#include "remote/http.h"
#include "remote/shared.h"
#include "support/text.h"

namespace jt {

using namespace gh;

namespace {

/// The note of a JSON answer (a server that ignored the raw media type).
Fetched fetchedFromJson(const HttpResponse& r, const ContentSink& sink) {
  JsonNote note = readJsonNote(r.body);
  if (!note.bytes) return {Fetched::Failed, {}, {}, note.error, note.notANote};
  if (!sink.start(note.bytes->size()) || !sink.write(*note.bytes)) return {Fetched::Failed, {}, {}, sink.error()};
  Fetched f = finishFetch(sink);
  f.version = f.digest;
  return f;
}

/// `api` + "/" + the name with its folders as path segments of their own.
std::string ghPathURL(std::string_view name) {
  std::string url = config.api;
  for (size_t start = 0;;) {
    size_t slash = name.find('/', start);
    url += "/" + percentEncodeSegment(name.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return url;
    start = slash + 1;
  }
}

/// One GET of the note at `url`; Missing carries the answer in `detail`.
Fetched fetchAt(const std::string& url, const ContentSink& sink) {
  SinkFeed feed(sink, [](const HttpResponse& head) { return head.status == 200 && !isJsonAnswer(head); });
  HttpResponse r = httpSend(ghRequest("GET", url, std::nullopt, true), feed.body());
  if (feed.refused()) return {Fetched::Failed, {}, {}, sink.error()};
  if (!r.ok) return {Fetched::Failed, {}, {}, failure(r)};
  if (r.status == 404) return {Fetched::Missing, {}, {}, failure(r)};
  if (r.status != 200) return {Fetched::Failed, {}, {}, failure(r)};
  if (!feed.taken()) return fetchedFromJson(r, sink);
  // The bytes as they are: their blob id is the note's "sha".
  Fetched f = finishFetch(sink);
  f.version = f.digest;
  return f;
}

}  // namespace

/// A blob of the repository by its id, whatever file or commit held it.
Fetched ghFetchBlob(const std::string& id, const ContentSink& sink) {
  const std::string repo = ghRepoUrl(config.api);
  if (repo.empty()) return {Fetched::Failed, {}, {}, "the API URL names no repository"};
  SinkFeed feed(sink, [](const HttpResponse& head) { return head.status == 200 && !isJsonAnswer(head); });
  HttpResponse r = httpSend(ghRequest("GET", repo + "/git/blobs/" + percentEncodeSegment(id), std::nullopt, true),
                            feed.body());
  if (feed.refused()) return {Fetched::Failed, {}, {}, sink.error()};
  if (!r.ok) return {Fetched::Failed, {}, {}, failure(r)};
  if (r.status == 404) return {Fetched::Missing, {}, {}, {}};
  if (r.status != 200) return {Fetched::Failed, {}, {}, failure(r)};
  Fetched f = feed.taken() ? finishFetch(sink) : fetchedFromJson(r, sink);
  f.version = f.digest;
  return f;
}

Fetched ghFetch(const std::string& name, const ContentSink& sink, bool listed) {
  Fetched f = fetchAt(ghURL(name), sink);
  // A note in a folder goes as one segment ("trips%2Flyon.md"), which some
  // tokens are reported to be refused: a 404 is worth one look the usual way.
  const bool folders = name.find('/') != std::string::npos;
  if (f.result == Fetched::Missing && folders) f = fetchAt(ghPathURL(name), sink);
  if (f.result != Fetched::Missing) return f;
  // A note whose blob the tree just listed is not gone (unless the branch
  // moved since): never taken for a deletion in silence.
  if (listed)
    return {Fetched::Failed, {}, {},
            f.detail + (folders ? ", asked for as one path segment and folder by folder" : "") +
                "; the repository's tree lists it"};
  f.detail.clear();
  return f;
}

bool archivePays(size_t count, uint64_t bytes, uint64_t repoBytes) {
  if (count < 2) return false;
  // The notes are most of what the archive carries: nothing is wasted.
  if (bytes * 2 >= repoBytes) return true;
  // Else each single fetch saves a round trip, worth about 64 KB on a link
  // of 10 Mbit/s at 50 ms: the archive pays when the bytes it carries
  // beside the notes cost less than the round trips it saves.
  constexpr uint64_t kRoundTripBytes = 64 * 1024;
  return count > 8 && repoBytes - bytes <= count * kRoundTripBytes;
}

namespace {

/// The notes of `jobs` out of the repository's archive: the results of those
/// it held with the listed blob id; the others stay without one.
std::vector<std::optional<Fetched>> fromArchive(const std::vector<FetchJob>& jobs) {
  std::vector<std::optional<Fetched>> results(jobs.size());
  std::string repo = ghRepoUrl(config.api);
  HttpRequest ask = ghRequest("GET", repo + "/tarball/" + percentEncodeSegment(gTree.branch));
  ask.followRedirects = false;
  HttpResponse r = httpSend(ask);
  std::optional<std::string> where = r.ok && r.status >= 301 && r.status <= 308 ? r.header("Location") : std::nullopt;
  // Only to another web address, and never from an encrypted one to a plain one.
  if (!where || !(where->starts_with("https://") || (where->starts_with("http://") && !repo.starts_with("https:"))))
    return results;

  std::map<std::string, size_t> wanted;
  for (size_t i = 0; i < jobs.size(); ++i) wanted.emplace(jobs[i].note->name, i);
  std::vector<bool> seen(jobs.size());
  std::optional<size_t> current;
  ArchiveVisitor visitor;
  visitor.begin = [&](const std::string& path, uint64_t size) {
    // Every file sits in one top folder named after the commit.
    size_t slash = path.find('/');
    if (slash == std::string::npos) return false;
    auto it = wanted.find(path.substr(slash + 1));
    if (it == wanted.end()) return false;
    size_t i = it->second;
    // A name the archive holds twice: whichever copy was checked, the sink
    // would keep the last. Fetched on its own instead.
    if (seen[i]) {
      results[i].reset();
      return false;
    }
    seen[i] = true;
    // A sink held to the listed size refuses a longer entry before its first byte.
    if (!jobs[i].sink->start(size)) return false;
    current = i;
    return true;
  };
  visitor.write = [&](std::string_view bytes) { return jobs[*current].sink->write(bytes); };
  visitor.end = [&] {
    size_t i = *current;
    std::string digest = jobs[i].sink->finish();
    // A copy that differs from the blob (export-subst, an LFS object...) is
    // not the note: it is fetched on its own.
    if (!digest.empty() && digest == jobs[i].note->digest) results[i] = Fetched{Fetched::Found, digest, digest, {}};
  };

  std::unique_ptr<ArchiveStream> stream;
  BodySink body;
  body.begin = [&](const HttpResponse& head) {
    if (head.status != 200) return false;
    // A retried download starts over.
    if (stream) stream->finish(false);
    std::fill(results.begin(), results.end(), std::nullopt);
    std::fill(seen.begin(), seen.end(), false);
    stream = std::make_unique<ArchiveStream>(visitor);
    return true;
  };
  body.write = [&](std::string_view chunk) { return stream->feed(chunk); };
  // The archive's address carries its own short-lived permission: the token
  // stays with the API.
  HttpRequest get{"GET", *where, {{"User-Agent", "jt-cli"}}};
  HttpResponse got = httpSend(get, &body);
  if (stream) stream->finish(got.ok && got.status == 200);
  return results;
}

}  // namespace

void ghFetchMany(const std::vector<FetchJob>& jobs, const std::function<void(size_t index, const Fetched&)>& done) {
  std::vector<std::optional<Fetched>> results(jobs.size());
  if (gTree.known && !ghRepoUrl(config.api).empty() && gTree.branch.find('/') == std::string::npos) {
    uint64_t bytes = 0;
    for (const FetchJob& job : jobs) {
      auto size = gTree.sizes.find(job.note->name);
      bytes += size == gTree.sizes.end() ? 0 : size->second;
    }
    if (archivePays(jobs.size(), bytes, gTree.totalBytes)) results = fromArchive(jobs);
  }
  for (size_t i = 0; i < jobs.size(); ++i)
    done(i, results[i] ? *results[i] : ghFetch(jobs[i].note->name, *jobs[i].sink, true));
}

}  // namespace jt
