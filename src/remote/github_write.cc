// The GitHub engine's writes: a note stored through the contents API (its
// bytes encoded as they are sent) or removed, each guarded by the sha the
// caller expects and paced by GitHub's limits.

#include <time.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "config/config.h"
#include "remote/github.h"
#include "remote/github_internal.h"
#include "remote/github_limits.h"
#include "remote/http.h"
#include "remote/shared.h"
#include "support/text.h"

namespace jt {

using namespace gh;

namespace {

struct Lookup {
  HttpResponse response;
  bool found = false;   ///< answered 200 with a file
  bool folder = false;  ///< answered 200 with a folder's contents: no note has that name
  std::string sha;
  std::string notANote;  ///< a link or submodule of that name, as "a link in the repository"
};

Lookup lookUp(const std::string& name) {
  const std::string url = ghURL(name);
  Lookup result;
  result.response = httpSend(ghRequest("GET", url));
  if (result.response.ok && result.response.status == 200) {
    std::optional<json> value = firstJsonValue(result.response.body);
    result.folder = value && value->is_array();
    result.found = !result.folder;
    result.sha = readSha(result.response.body);
    std::string type = value ? member(*value, "type") : std::string();
    if (type == "symlink" || type == "submodule") result.notANote = notANoteKind(type);
    // A link to a file of the repository is answered as that file.
    std::string path = value && !result.folder ? member(*value, "path") : std::string();
    if (!path.empty() && path != name) result.notANote = notANoteKind("symlink");
  }
  return result;
}

/// The update body, with the note's bytes read from `source` and encoded as
/// they are sent: the whole body never sits in memory.
class UpdateBody {
 public:
  UpdateBody(const ContentSource& source, std::string_view message, std::string_view sha)
      : source_(source), head_("{\"content\":\"") {
    tail_ = "\",\"message\":" + jsonString(message);
    if (!sha.empty()) tail_ += ",\"sha\":" + jsonString(sha);
    tail_ += "}";
    body_.size = head_.size() + (source.size + 2) / 3 * 4 + tail_.size();
    body_.read = [this](char* buf, size_t max) { return read(buf, max); };
    body_.rewind = [this] { return rewind(); };
  }
  BodySource* body() { return &body_; }
  const std::string& error() const { return error_; }

 private:
  long read(char* buf, size_t max) {
    size_t n = 0;
    while (n < max) {
      if (pos_ == pending_.size()) {
        pending_.clear();
        pos_ = 0;
        if (!refill()) return error_.empty() ? static_cast<long>(n) : -1;
        if (pending_.empty()) break;
      }
      size_t take = std::min(max - n, pending_.size() - pos_);
      memcpy(buf + n, pending_.data() + pos_, take);
      pos_ += take;
      n += take;
    }
    return static_cast<long>(n);
  }

  // Produces the next piece of the body into pending_; false when the body
  // is complete or the source failed.
  bool refill() {
    switch (phase_) {
      case Phase::Head:
        pending_ = head_;
        phase_ = Phase::Content;
        return true;
      case Phase::Content: {
        char raw[49152];
        size_t have = carry_.size();
        memcpy(raw, carry_.data(), have);
        uint64_t left = source_.size - read_;
        size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof raw - have, left));
        while (want > 0) {
          long got = source_.read(raw + have, want);
          if (got < 0) return fail(source_.error ? source_.error() : "cannot read the note");
          if (got == 0) return fail("the note became shorter while it was sent");
          have += static_cast<size_t>(got);
          read_ += static_cast<uint64_t>(got);
          want -= static_cast<size_t>(got);
        }
        bool last = read_ == source_.size;
        size_t whole = last ? have : have / 3 * 3;
        appendBase64(pending_, std::string_view(raw, whole));
        carry_.assign(raw + whole, have - whole);
        if (last) phase_ = Phase::Tail;
        return true;
      }
      case Phase::Tail:
        pending_ = tail_;
        phase_ = Phase::Done;
        return true;
      case Phase::Done:
        return false;
    }
    return false;
  }

  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  bool rewind() {
    if (!source_.rewind || !source_.rewind()) return false;
    phase_ = Phase::Head;
    pending_.clear();
    pos_ = 0;
    carry_.clear();
    read_ = 0;
    error_.clear();
    return true;
  }

  enum class Phase { Head, Content, Tail, Done };
  const ContentSource& source_;
  std::string head_, tail_;
  BodySource body_;
  Phase phase_ = Phase::Head;
  std::string pending_;
  size_t pos_ = 0;
  std::string carry_;
  uint64_t read_ = 0;
  std::string error_;
};

bool lostBranchRace(const HttpResponse& r) {
  return r.ok && r.status == 409 && isBranchRace(bodyMember(r.body, "message"));
}

/// A write not sent, or refused, for GitHub's rate limit: no later one goes out either.
Stored held(const std::string& why) {
  Stored s{Stored::Failed, {}, false, why};
  s.held = true;
  return s;
}

/// After a write: the memo's history follows it, the pace of writes kept.
void followWrite(std::string& memo, const std::string& answer) {
  std::string pace = takePace(memo);
  ghNoteWrite(memo, answer);
  putPace(memo, pace);
}

}  // namespace

Stored ghStore(std::string& memo, const std::string& name, const ContentSource& source, const Expect& expect) {
  if (std::optional<std::string> wait = awaitWriteTurn(memo)) return held(*wait);
  std::string url = ghURL(name);
  // The caller knows the version it expects, so the PUT carries it at once:
  // the service refuses a stale "sha" (409) and a create over an existing
  // note (422), and a look-up first would only cost a round trip.
  std::string sha = expect.absent ? std::string() : expect.version;
  bool lookedUp = false;
  int races = 0;
  for (;;) {
    UpdateBody body(source, "jt: update " + name + " " + localTime("%Y-%m-%d %H:%M:%S", time(nullptr)), sha);
    HttpRequest request = ghRequest("PUT", url);
    request.source = body.body();
    // Guarded by the sha (or its absence): a repeat after a lost answer is
    // refused instead of writing twice.
    request.repeatable = true;
    HttpResponse r = httpSend(request);
    if (noteWrite(memo, r)) return held(failure(r));
    if (!body.error().empty()) return {Stored::Failed, {}, false, body.error()};
    // 201: created, so a note expected at `sha` was gone (GitHub ignores the sha then).
    if (r.ok && (r.status == 200 || r.status == 201)) {
      followWrite(memo, r.body);
      return {Stored::Done, readStoredSha(r.body), false, {}, false, r.status == 201};
    }
    if (lostBranchRace(r)) {
      if (races == kRaceRetries || !source.rewind || !source.rewind()) return {Stored::Failed, {}, false, failure(r)};
      waitAfterRace(races++);
      if (std::optional<std::string> wait = awaitWriteTurn(memo)) return held(*wait);
      continue;
    }
    if (r.ok && r.status == 409) return {Stored::Conflict, {}, false, failure(r)};
    if (r.ok && r.status == 422 && overSizeLimit(firstJsonValue(r.body)))
      return {Stored::Failed, {}, false, failure(r)};
    // The service refuses a file where a folder is (422). No later try can
    // succeed there, so a refusal, and only that, is worth a look.
    if (r.ok && r.status == 422 && sha.empty()) {
      if (expect.absent || lookedUp) {
        if (ghCheckFolder(name).result == Folder::Present) return folderInTheWay();
        return {Stored::Conflict, {}, false, failure(r)};
      }
      // "Whatever is there": only now is the current sha worth a request.
      Lookup lookup = lookUp(name);
      if (lookup.folder) return folderInTheWay();
      if (!lookup.notANote.empty()) return {Stored::Failed, {}, false, "it is " + lookup.notANote + ", not a note"};
      if (!lookup.found || lookup.sha.empty() || !source.rewind || !source.rewind())
        return {Stored::Failed, {}, false, failure(lookup.found ? r : lookup.response)};
      sha = lookup.sha;
      lookedUp = true;
      if (std::optional<std::string> wait = awaitWriteTurn(memo)) return held(*wait);
      continue;
    }
    if (r.ok && r.status == 422 && ghCheckFolder(name).result == Folder::Present) return folderInTheWay();
    return {Stored::Failed, {}, false, failure(r)};
  }
}

Removed ghRemove(std::string& memo, const std::string& name, const std::string& expectedVersion) {
  std::string url = ghURL(name);
  if (std::optional<std::string> wait = awaitWriteTurn(memo)) return {Removed::Failed, *wait};
  Lookup lookup = lookUp(name);
  if (lookup.response.ok && lookup.response.status == 404) return {Removed::Missing, {}};
  // A folder of that name is not the note, and is never removed in its place.
  if (lookup.folder) return {Removed::Missing, {}};
  if (!lookup.found) return {Removed::Failed, failure(lookup.response)};
  if (!lookup.notANote.empty()) return {Removed::Failed, "it is " + lookup.notANote + ", not a note"};
  if (!expectedVersion.empty() && lookup.sha != expectedVersion)
    return {Removed::Conflict, "the note changed on the remote"};
  HttpRequest request = ghRequest("DELETE", url, ghDeleteBody("jt: delete " + name, lookup.sha));
  request.repeatable = true;
  HttpResponse r = httpSend(request);
  noteWrite(memo, r);
  for (int races = 0; lostBranchRace(r) && races < kRaceRetries; ++races) {
    waitAfterRace(races);
    if (std::optional<std::string> wait = awaitWriteTurn(memo)) return {Removed::Failed, *wait};
    r = httpSend(request);
    noteWrite(memo, r);
  }
  if (lostBranchRace(r)) return {Removed::Failed, failure(r)};
  if (r.ok && r.status == 200) {
    followWrite(memo, r.body);
    return {Removed::Done, {}};
  }
  if (r.ok && r.status == 404) return {Removed::Missing, {}};
  if (r.ok && r.status == 409) return {Removed::Conflict, failure(r)};
  return {Removed::Failed, failure(r)};
}
}  // namespace jt
