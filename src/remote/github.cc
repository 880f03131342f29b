#include "remote/github.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "config/config.h"
#include "config/credentials.h"
#include "config/setup.h"
#include "notes/names.h"
#include "remote/archive.h"
#include "remote/github_limits.h"
#include "remote/shared.h"
#include "remote/http.h"
#include "support/escape.h"
#include "support/secrets.h"
#include "support/text.h"

namespace jt {

// The media type that returns a file's bytes as they are, for files of any
// size the API serves (the JSON form leaves "content" empty above 1 MB).
constexpr const char* kRawMediaType = "application/vnd.github.raw+json";

namespace {

/// What the user hears about the remote itself, each once. The fetches of a
/// batch run on several threads: read and written under its lock.
struct GhWarnings {
  std::mutex lock;
  bool plain = false;  ///< the token goes over plain HTTP: said
  std::vector<std::string> list;
};
GhWarnings gWarnings;

std::vector<std::string> ghTakeWarnings() {
  std::lock_guard lock(gWarnings.lock);
  return std::exchange(gWarnings.list, {});
}

}  // namespace

HttpRequest ghRequest(std::string method, std::string url, std::optional<std::string> body, bool raw) {
  if (std::optional<std::string> warning = plainTextCredentials(url, "token (GIT_TOKEN)")) {
    std::lock_guard lock(gWarnings.lock);
    if (!std::exchange(gWarnings.plain, true)) gWarnings.list.push_back(*warning);
  }
  HttpRequest request{std::move(method), std::move(url), {}, std::move(body)};
  request.headers.emplace_back("Authorization", "Bearer " + config.token);
  if (raw) request.headers.emplace_back("Accept", kRawMediaType);
  if (request.method == "PUT" || request.method == "DELETE")
    request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("User-Agent", "jt-cli");
  return request;
}

namespace {

using nlohmann::json;

/// Deeper than any answer of the service (a tree is three levels): a body
/// nested further is refused as soon as the parser gets there, before its
/// levels cost memory.
constexpr size_t kMaxJsonDepth = 64;

/// The document builder, counting the open arrays and objects.
struct DepthLimited : nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;
  explicit DepthLimited(json& into) : Base(into, false) {}
  size_t depth = 0;
  bool start_object(std::size_t n) { return ++depth <= kMaxJsonDepth && Base::start_object(n); }
  bool start_array(std::size_t n) { return ++depth <= kMaxJsonDepth && Base::start_array(n); }
  bool end_object() { return --depth, Base::end_object(); }
  bool end_array() { return --depth, Base::end_array(); }
};

// The first JSON value of a body; whatever follows it is not looked at.
std::optional<json> firstJsonValue(std::string_view body) {
  json value;
  DepthLimited sax(value);
  if (!json::sax_parse(body.begin(), body.end(), &sax, json::input_format_t::json, false) || sax.is_errored())
    return std::nullopt;
  return value;
}

// A string member of an object, matched exactly, else without regard to ASCII
// letter case; empty when absent or not a string.
std::string member(const json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto it = object.find(std::string(name));
  if (it == object.end()) {
    for (auto m = object.begin(); m != object.end(); ++m) {
      if (equalsIgnoringAsciiCase(m.key(), name)) {
        it = m;
        break;
      }
    }
  }
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string bodyMember(std::string_view body, std::string_view name) {
  auto value = firstJsonValue(body);
  return value ? member(*value, name) : std::string();
}

// A detail must never carry the token, whatever a server or library echoes.
std::string scrub(std::string_view text) { return maskSecrets(text, {config.token}); }

/// GitHub refused the file for its size (a 422 on a write, a 403 on a read).
bool overSizeLimit(const std::optional<json>& body) {
  if (!body || !body->is_object()) return false;
  if (asciiLower(member(*body, "message")).find("is too large") != std::string::npos) return true;
  auto errors = body->find("errors");
  if (errors == body->end() || !errors->is_array()) return false;
  return std::any_of(errors->begin(), errors->end(), [](const json& e) { return member(e, "code") == "too_large"; });
}

// "HTTP 403 Forbidden: <GitHub's message>", or the transport error.
std::string failure(const HttpResponse& response) {
  std::string text = describeAnswer(response, {config.token});
  if (response.ok) {
    std::optional<json> body = firstJsonValue(response.body);
    std::string message = body ? member(*body, "message") : std::string();
    if (!message.empty()) text += ": " + escapeForTerminal(scrub(message));
    text += refusalAdvice(response, message, overSizeLimit(body));
  }
  return text + describeAttempts(response);
}

/// The failure of an answer about the repository itself: a 404 there means
/// the settings name no repository the token may see.
std::string repositoryFailure(const HttpResponse& response) {
  std::string text = failure(response);
  if (response.ok && response.status == 404) text += repositoryAdvice();
  return text;
}

bool isJsonAnswer(const HttpResponse& response) {
  std::string type = response.header("Content-Type").value_or("");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  return equalsIgnoringAsciiCase(type, "application/json");
}

/// A link or a submodule of the repository under a name that would be a
/// note: set aside, so that no pull replaces it and no upload writes over it.
NotANote notANote(const std::string& name, bool link) {
  return {name, link ? "the link" : "the submodule", "in the repository: links and submodules are not notes"};
}

/// What a note's JSON answer that is no note is, for a message.
std::string notANoteKind(const std::string& type) {
  return type == "symlink" ? "a link in the repository" : "a submodule in the repository";
}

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

/// The note of a JSON answer (a server that ignored the raw media type).
Fetched fetchedFromJson(const HttpResponse& r, const ContentSink& sink) {
  JsonNote note = readJsonNote(r.body);
  if (!note.bytes) return {Fetched::Failed, {}, {}, note.error, note.notANote};
  if (!sink.start(note.bytes->size()) || !sink.write(*note.bytes)) return {Fetched::Failed, {}, {}, sink.error()};
  Fetched f = finishFetch(sink);
  f.version = f.digest;
  return f;
}

/// What the last listing learnt from the repository's tree, for choosing
/// between one archive and single fetches.
struct TreeFacts {
  bool known = false;  ///< the listing came whole from the tree
  std::string branch;
  uint64_t totalBytes = 0;
  std::map<std::string, uint64_t> sizes;  ///< of each listed note
};
TreeFacts gTree;

/// A listed file's "size", when the entry gives one as a whole number.
std::optional<uint64_t> sizeOf(const json& entry) {
  auto s = entry.find("size");
  if (s == entry.end() || !s->is_number_unsigned()) return std::nullopt;
  return s->get<uint64_t>();
}

bool acceptable(const std::string& name, std::vector<std::string>& refused) {
  if (acceptableListedName(name)) return true;
  // A ".." never leads anywhere inside the notes: dropped without a word, as
  // such names always were.
  if (name.find("..") != std::string::npos) return false;
  refused.push_back(name);
  return false;
}

/// The most entries the contents endpoint lists of one folder.
constexpr size_t kFolderListingLimit = 1000;

/// One contents listing per folder, for a contents URL whose repository
/// cannot be addressed, or a tree too large to come in one answer.
Listing listFolders(size_t* entries = nullptr) {
  if (entries) *entries = 0;
  return walkFolders({""}, [entries](const std::string& dir, Listing& out) -> std::optional<std::vector<std::string>> {
    HttpResponse r = httpSend(ghRequest("GET", dir.empty() ? config.api : ghURL(dir)));
    if (!r.ok) {
      out.ok = false;
      out.detail = failure(r);
      return std::vector<std::string>();
    }
    FolderAnswer folder = readFolder(r.body, dir);
    if (entries) *entries += folder.entries;
    if (!folder.readable) {
      // The service answers an empty repository's contents with this 404.
      if (dir.empty() && r.status == 404 && bodyMember(r.body, "message") == "This repository is empty.")
        return std::nullopt;
      out.ok = false;
      out.detail = r.status == 200 ? "the listing is not a JSON array of entries" : failure(r);
      return std::vector<std::string>();
    }
    if (r.status != 200) {
      out.ok = false;
      out.detail = failure(r);
    }
    // The service shows at most 1,000 entries of a folder and says nothing
    // of the rest: a note beyond them is not known to be gone.
    if (folder.entries >= kFolderListingLimit) {
      out.ok = false;
      out.detail = "the folder " + (dir.empty() ? std::string("of the notes") : dir) +
                   " holds more entries than the service lists";
    }
    for (RemoteNote& note : folder.notes) out.notes.push_back(std::move(note));
    for (std::string& name : folder.refused) out.refused.push_back(std::move(name));
    for (NotANote& skip : folder.skipped) out.skipped.push_back(std::move(skip));
    return std::move(folder.folders);
  });
}

}  // namespace

std::string ghFailure(const HttpResponse& response) { return failure(response); }

std::string ghURL(std::string_view name) { return config.api + "/" + percentEncodeSegment(name); }

std::string ghRepoUrl(std::string_view api) {
  while (api.ends_with("/")) api.remove_suffix(1);
  if (!api.ends_with("/contents")) return {};
  api.remove_suffix(std::string_view("/contents").size());
  size_t repos = api.rfind("/repos/");
  if (repos == std::string_view::npos) return {};
  // Exactly owner and repository after "/repos/".
  std::string_view rest = api.substr(repos + 7);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size() ||
      rest.find('/', slash + 1) != std::string_view::npos)
    return {};
  return std::string(api);
}

std::string jsonString(std::string_view s) { return "\"" + jsonEscape(s, JsonStyle::Body) + "\""; }

std::string ghDeleteBody(std::string_view message, std::string_view sha) {
  return "{\"message\":" + jsonString(message) + ",\"sha\":" + jsonString(sha) + "}";
}

JsonNote readJsonNote(std::string_view body) {
  JsonNote note;
  std::optional<json> value = firstJsonValue(body);
  if (!value) {
    note.error = "the answer is neither the note nor readable JSON";
    return note;
  }
  std::string type = value->is_object() ? member(*value, "type") : std::string();
  if (type == "symlink" || type == "submodule") {
    note.notANote = true;
    note.error = notANoteKind(type);
    return note;
  }
  if (type != "file") {
    note.error = "the answer does not describe a note (a folder of that name?)";
    return note;
  }
  note.sha = member(*value, "sha");
  std::string encoding = member(*value, "encoding");
  if (encoding != "base64") {
    note.error = "the server did not send the note's content (encoding \"" + encoding + "\")";
    return note;
  }
  note.bytes = base64Decode(member(*value, "content"));
  if (!note.bytes) note.error = "the note's content is not valid base64";
  return note;
}

std::string readSha(std::string_view body) { return bodyMember(body, "sha"); }

std::string readStoredSha(std::string_view body) {
  std::optional<json> answer = firstJsonValue(body);
  if (!answer || !answer->is_object() || !answer->contains("content")) return {};
  return member((*answer)["content"], "sha");
}

FolderAnswer readFolder(std::string_view body, const std::string& dir) {
  FolderAnswer out;
  std::optional<json> value = firstJsonValue(body);
  if (!value || !value->is_array()) return out;
  // Entries that are not objects: not a folder's contents at all.
  if (!std::all_of(value->begin(), value->end(), [](const json& e) { return e.is_object(); })) return out;
  out.readable = true;
  out.entries = value->size();
  for (const json& entry : *value) {
    std::string base = member(entry, "name");
    if (base.empty() || base.find('/') != std::string::npos) continue;
    std::string name = dir.empty() ? base : dir + "/" + base;
    std::string type = member(entry, "type");
    if (type == "dir") {
      if (base != "." && base != ".." && name.find("..") == std::string::npos) out.folders.push_back(name);
    } else if (!name.ends_with(".md")) {
      continue;
    } else if (type == "symlink" || type == "submodule" ||
               (type == "file" && entry.contains("download_url") && entry["download_url"].is_null())) {
      // A submodule is listed as a "file" for backwards compatibility, but
      // without an address to download it from.
      out.skipped.push_back(notANote(name, type == "symlink"));
    } else if (type == "file" && acceptable(name, out.refused)) {
      std::string sha = member(entry, "sha");
      out.notes.push_back({name, sha, sha, sizeOf(entry)});
    }
  }
  return out;
}

TreeAnswer readTree(std::string_view body) {
  TreeAnswer out;
  std::optional<json> value = firstJsonValue(body);
  if (!value || !value->is_object() || !value->contains("tree") || !(*value)["tree"].is_array()) return out;
  const json& tree = (*value)["tree"];
  // Items that are not objects: not a tree at all.
  if (!std::all_of(tree.begin(), tree.end(), [](const json& e) { return e.is_object(); })) return out;
  out.readable = true;
  out.sha = member(*value, "sha");
  out.entries = tree.size();
  if (auto t = value->find("truncated"); t != value->end() && t->is_boolean()) out.truncated = t->get<bool>();
  for (const json& entry : tree) {
    std::string path = member(entry, "path");
    std::string type = member(entry, "type");
    // Mode 120000 is a link (a blob holding its target), type "commit" a submodule.
    bool link = type == "blob" && member(entry, "mode") == "120000";
    if ((link || type == "commit") && path.ends_with(".md") && path.find("..") == std::string::npos) {
      out.listing.skipped.push_back(notANote(path, link));
      continue;
    }
    if (type != "blob" || link) continue;
    std::optional<uint64_t> size = sizeOf(entry);
    out.totalBytes += size.value_or(0);
    if (!path.ends_with(".md") || !acceptable(path, out.listing.refused)) continue;
    std::string sha = member(entry, "sha");
    out.listing.notes.push_back({path, sha, sha, size});
    out.sizes.push_back(size.value_or(0));
  }
  return out;
}

namespace {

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

}  // namespace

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

namespace {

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

namespace {

/// The head commit where the folders are walked (no tree id to go by): one
/// request, answered without a body while the head stays where it was.
Lineage walkedLineage(const std::string& repo, GhMemo& memo) {
  HeadSha head = ghHeadSha(repo, memo.branch, memo.commit.empty() ? std::string() : memo.etag);
  memo.tree.clear();
  if (head.result == HeadSha::Same) return {Lineage::Kept, {}};
  if (head.result == HeadSha::Failed) return memo.commit.empty() ? Lineage{} : Lineage{Lineage::Failed, head.detail};
  std::string seen = std::exchange(memo.commit, head.sha);
  memo.etag = head.etag;
  if (seen.empty()) return {};
  if (seen == head.sha) return {Lineage::Kept, {}};
  return ghCompare(repo, memo.branch, seen, head.sha);
}

/// The lineage of a listed tree. The tree the last sync saw means nothing
/// changed; only another one costs the branch's head (and, when that is not
/// right on the commit seen last, the comparison of the two).
Lineage treeLineage(const std::string& repo, GhMemo& memo, const std::string& tree) {
  memo.etag.clear();
  if (!memo.commit.empty() && !tree.empty() && tree == memo.tree) return {Lineage::Kept, {}};
  BranchHead head = ghBranchHead(repo, memo.branch);
  if (!head.ok) return memo.commit.empty() ? Lineage{} : Lineage{Lineage::Failed, head.detail};
  std::string seen = std::exchange(memo.commit, head.commit);
  // A head that moved on since the listing: its tree is not the one listed,
  // so the next listing looks again.
  memo.tree = head.tree == tree ? tree : std::string();
  if (seen.empty()) return {};
  if (seen == head.commit || seen == head.parent) return {Lineage::Kept, {}};
  return ghCompare(repo, memo.branch, seen, head.commit);
}

/// The folders walked one by one, the head commit checked first.
Listing walkWithLineage(const std::string& repo, GhMemo& memo, size_t* entries = nullptr) {
  Lineage lineage = walkedLineage(repo, memo);
  Listing listing = listFolders(entries);
  listing.lineage = lineage;
  return listing;
}

}  // namespace

namespace {

Listing listRepository(std::string& memoText) {
  gTree = {};
  std::string repo = ghRepoUrl(config.api);
  if (repo.empty()) return listFolders();
  GhMemo memo = readGhMemo(memoText);
  struct Save {
    std::string& text;
    GhMemo& memo;
    ~Save() { text = formatGhMemo(memo); }
  } save{memoText, memo};
  if (memo.cut > 0 && !memo.branch.empty()) {
    // The tree was too large for one answer last time: walk the folders at
    // once rather than fetch the cut tree again. A repository that has
    // shrunk well below the cut gets the tree again next time.
    size_t entries = 0;
    Listing listing = walkWithLineage(repo, memo, &entries);
    if (listing.ok && entries < memo.cut / 2) memo.cut = 0;
    return listing;
  }
  bool remembered = !memo.branch.empty();
  for (;;) {
    if (memo.branch.empty()) {
      // The contents endpoints read the default branch; so does the listing.
      HttpResponse r = httpSend(ghRequest("GET", repo));
      if (!r.ok || r.status != 200) return {false, repositoryFailure(r), {}, {}};
      memo.branch = bodyMember(r.body, "default_branch");
      if (memo.branch.empty()) return listFolders();
    }
    // A branch name with "/" cannot be one path segment of the trees URL.
    if (memo.branch.find('/') != std::string::npos) return listFolders();
    HttpResponse r =
        httpSend(ghRequest("GET", repo + "/git/trees/" + percentEncodeSegment(memo.branch) + "?recursive=1"));
    if (!r.ok) return {false, failure(r), {}, {}};
    if (r.status == 409) {
      // An empty repository has no tree at all, nor the commit seen last.
      Listing empty;
      if (!memo.commit.empty()) empty.lineage = {Lineage::Rewritten, "the repository holds no commit any more"};
      memo.commit.clear();
      memo.tree.clear();
      return empty;
    }
    if (r.status == 404 && remembered) {
      // The default branch was renamed since it was remembered.
      memo.branch.clear();
      remembered = false;
      continue;
    }
    if (r.status != 200) return {false, failure(r), {}, {}};
    TreeAnswer tree = readTree(r.body);
    if (!tree.readable) return {false, "the tree listing is not readable JSON", {}, {}};
    if (tree.truncated) {
      // Too many entries for one answer: walk the folders instead, and
      // remember to do so from the start next time.
      memo.cut = std::max<size_t>(tree.entries, 2);
      return walkWithLineage(repo, memo);
    }
    gTree = {true, memo.branch, tree.totalBytes, {}};
    for (size_t i = 0; i < tree.listing.notes.size(); ++i) gTree.sizes[tree.listing.notes[i].name] = tree.sizes[i];
    tree.listing.lineage = treeLineage(repo, memo, tree.sha);
    return tree.listing;
  }
}

}  // namespace

Listing ghList(std::string& memo) {
  // The pace of the writes is none of the listing's business.
  std::string pace = takePace(memo);
  Listing listing = listRepository(memo);
  putPace(memo, pace);
  return listing;
}

Folder ghCheckRepository() {
  // The repository itself, or else the top of its contents (a GIT_API that
  // is not of the usual form).
  std::string repo = ghRepoUrl(config.api);
  HttpResponse r = httpSend(ghRequest("GET", repo.empty() ? config.api : repo));
  if (r.ok && r.status == 200) return {Folder::Present, {}};
  if (r.ok && r.status == 404) return {Folder::Absent, "the repository answers " + repositoryFailure(r)};
  return {Folder::Failed, failure(r)};
}

Folder ghCheckFolder(const std::string& name) {
  if (name.empty()) return ghCheckRepository();
  // The contents of a folder come as an array, those of a file as an object.
  HttpResponse r = httpSend(ghRequest("GET", ghURL(name)));
  if (r.ok && r.status == 200) {
    std::optional<json> value = firstJsonValue(r.body);
    if (value && value->is_array()) return {Folder::Present, {}};
    return {Folder::Absent, name + " is not a folder"};
  }
  if (r.ok && r.status == 404) return {Folder::Absent, name + " is not on the remote"};
  return {Folder::Failed, failure(r)};
}

AccountCheck ghCheckAccount() {
  std::string repo = ghRepoUrl(config.api);
  HttpResponse r = httpSend(ghRequest("GET", repo.empty() ? config.api : repo));
  std::string said = describeAnswer(r, {config.token});
  if (std::string message = r.ok ? bodyMember(r.body, "message") : ""; !message.empty())
    said += ": " + escapeForTerminal(scrub(message));
  said += describeAttempts(r);
  // The repository the request named, which a given GIT_API decides.
  std::string name = repo.empty() ? config.api : repo.substr(repo.rfind("/repos/") + 7);
  name = escapeForTerminal(scrub(name));
  if (!r.ok) return {AccountCheck::Unreachable, said};
  if (r.status == 200) return {AccountCheck::Works, "the token may read the repository " + name};
  bool limited = r.header("x-ratelimit-remaining").value_or("") == "0" || !r.retryAdvice.empty();
  if (r.status == 401 || (r.status == 403 && !limited))
    return {AccountCheck::Refused, "GitHub refused the token (" + said + ")"};
  // GitHub also hides a private repository the token may not read this way.
  if (r.status == 404)
    return {AccountCheck::NotFound, "no repository " + name + " that the token may read (" + said + ")"};
  return {AccountCheck::Failed, said};
}

std::optional<std::pair<std::string, std::string>> ghRepositoryOf(std::string_view text) {
  for (std::string_view front : {"https://", "http://", "ssh://git@", "git@"})
    if (text.starts_with(front)) {
      text.remove_prefix(front.size());
      if (text.starts_with("www.")) text.remove_prefix(4);
      if (!text.starts_with("github.com/") && !text.starts_with("github.com:")) return std::nullopt;
      break;
    }
  if (text.starts_with("github.com/")) text.remove_prefix(11);
  if (text.starts_with("github.com:")) text.remove_prefix(11);
  while (text.ends_with("/")) text.remove_suffix(1);
  if (text.ends_with(".git")) text.remove_suffix(4);
  size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size() ||
      text.find('/', slash + 1) != std::string_view::npos)
    return std::nullopt;
  return std::pair{std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

namespace {

constexpr SettingKey kGitHubKeys[] = {
    {"GIT_TOKEN", &Config::token, true, true},
    {"GIT_OWNER", &Config::owner, true, true},
    {"GIT_REPO", &Config::repo, true, true},
    {"GIT_API", &Config::api, false, false},
    {"GIT_TOKEN_COMMAND", nullptr, false, false},
};

/// gh and GitHub's runners set the latter two; JT_GIT_TOKEN is jt's own.
constexpr std::string_view kTokenVariables[] = {"JT_GIT_TOKEN", "GH_TOKEN", "GITHUB_TOKEN"};

constexpr SecretSource kGitHubSecrets[] = {
    {&kGitHubKeys[0], &kGitHubKeys[4], kTokenVariables},
};

/// "alice/notes" or the repository's address, typed for the owner or the
/// repository, names both.
void splitRepository(Config& c) {
  for (std::string* typed : {&c.repo, &c.owner})
    if (auto both = ghRepositoryOf(*typed)) {
      std::tie(c.owner, c.repo) = *both;
      return;
    }
}

constexpr Question kGitHubQuestions[] = {
    {"GitHub Personal Access Token", &kGitHubKeys[0], true, {}},
    {"GitHub username (repo owner)", &kGitHubKeys[1], false, {}},
    {"Repository name", &kGitHubKeys[2], false, {}},
};

}  // namespace

const Engine kGitHubEngine = {
    .name = "GITHUB",
    .choice = "GitHub",
    .account = "GitHub",
    .keys = kGitHubKeys,
    .begun = &kGitHubKeys[0],  // GIT_TOKEN
    .questions = kGitHubQuestions,
    .secretSources = kGitHubSecrets,
    .answered = splitRepository,
    .prepare = nullptr,
    .complete =
        [](Config& c) {
          if (c.api.empty()) c.api = std::string(kGitHubApiBase) + "/repos/" + c.owner + "/" + c.repo + "/contents";
        },
    .describe = [](const Config& c) { return "GitHub: " + c.owner + "/" + c.repo; },
    .identity = [](const Config& c) { return "github " + withoutUserInfo(c.api); },
    .secrets = [](const Config& c) { return std::vector<std::string>{c.token}; },
    .newNoteMode = 0644,
    // The contents API has no conditional GET; what the memo keeps is the
    // listing's (see GhMemo).
    .fetch = [](std::string&, const std::string& name, const ContentSink& sink,
                const std::string&) { return ghFetch(name, sink); },
    // Much of a repository comes cheaper in one archive.
    .fetchMany = [](std::string&, const std::vector<FetchJob>& jobs,
                    const std::function<void(size_t index, const Fetched&)>& done) { ghFetchMany(jobs, done); },
    .store = [](std::string& memo, const std::string& name, const ContentSource& source,
                const Expect& expect) { return ghStore(memo, name, source, expect); },
    .remove = [](std::string& memo, const std::string& name, const std::string& expected,
                 const std::string&) { return ghRemove(memo, name, expected); },
    .move = nullptr,
    .list = ghList,
    .sameVersion = [](const std::string& a, const std::string& b) { return !a.empty() && a == b; },
    .checkFolder = [](std::string&, const std::string& folder) { return ghCheckFolder(folder); },
    .checkAccount = ghCheckAccount,
    .warnings = ghTakeWarnings,
    .lineage = ghLineage,
    .differ = nullptr,
    // Git keeps every text it was given: a base comes back by its id.
    .fetchBlob = [](std::string&, const std::string& id, const ContentSink& sink) { return ghFetchBlob(id, sink); },
};

}  // namespace jt
