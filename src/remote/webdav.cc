#include "remote/webdav.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <cctype>
#include <deque>
#include <initializer_list>
#include <set>
#include <utility>
#include <vector>

#include "config/config.h"
#include "notes/names.h"
#include "remote/http.h"
#include "remote/multistatus.h"
#include "support/files.h"
#include "support/secrets.h"
#include "support/text.h"

namespace jt {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string basicToken() { return base64Encode(config.user + ":" + config.pass); }

// A detail goes to the terminal; a server (or a proxy) that echoes the request
// must not get the credentials shown there.
std::string scrub(std::string_view detail) { return maskSecrets(detail, {config.pass, basicToken()}); }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Index where the path of an absolute URL begins (after "scheme://host"), or
// npos when the text has no authority part.
size_t pathStart(std::string_view url) {
  // A scheme is letters, digits, "+", "-" and "." after a leading letter; a
  // "://" further on belongs to the path.
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
    return std::string_view::npos;
  for (size_t i = 1; i < scheme; ++i) {
    unsigned char c = url[i];
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::string_view::npos;
  }
  size_t slash = url.find('/', scheme + 3);
  return slash == std::string_view::npos ? url.size() : slash;
}

// The URL as it can go on the wire. libcurl refuses a blank or a control byte
// in a URL where other clients escape it, and the folder of the listing is
// used as configured ("/my notes"), so such bytes of the path are escaped here.
// A "%" that starts no valid escape makes the URL unusable: nothing is sent.
std::optional<std::string> wireUrl(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t path = pathStart(url);
  std::string out;
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = url[i];
    if (c == '%' && !(i + 2 < url.size() && isHex(url[i + 1]) && isHex(url[i + 2]))) return std::nullopt;
    if (i >= path && (c <= 0x20 || c >= 0x7F)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

HttpResponse send(const std::string& method, std::string_view url, const Headers& extra = {},
                  std::optional<std::string> body = std::nullopt, const BodySink& sink = nullptr) {
  std::optional<std::string> target = wireUrl(url);
  if (!target) {
    HttpResponse invalid;
    invalid.error = "the WebDAV URL is not valid";
    return invalid;
  }
  HttpRequest request{method, *target, {{"Authorization", "Basic " + basicToken()}}, std::move(body)};
  for (const auto& header : extra) request.headers.push_back(header);
  return httpSend(request, sink);
}

bool statusIn(const HttpResponse& r, std::initializer_list<long> statuses) {
  if (!r.ok) return false;
  for (long s : statuses)
    if (r.status == s) return true;
  return false;
}

Outcome outcomeOf(const HttpResponse& r, std::initializer_list<long> good) {
  if (statusIn(r, good)) return {};
  return {false, scrub(describe(r))};
}

std::vector<std::string> splitSegments(std::string_view text) {
  std::vector<std::string> parts;
  for (size_t i = 0;;) {
    size_t j = text.find('/', i);
    parts.emplace_back(text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) return parts;
    i = j + 1;
  }
}

// The segments that name something: no empty ones, no ".".
std::vector<std::string> namedSegments(std::string_view text) {
  std::vector<std::string> out;
  for (std::string& s : splitSegments(text))
    if (!s.empty() && s != ".") out.push_back(std::move(s));
  return out;
}

std::string encodePath(const std::vector<std::string>& segments) {
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += percentEncodeSegment(segments[i]);
  }
  return out;
}

// Every collection from the top of the server down to `parent`, in the form
// its own MKCOL would take: the folder's levels, then those below it.
std::vector<std::string> collectionChain(const std::string& parent) {
  std::vector<std::string> urls;
  std::string level = config.url;
  for (const std::string& seg : namedSegments(config.path)) {
    level += "/" + percentEncodeSegment(seg);
    urls.push_back(level);
  }
  std::string rel;
  for (const std::string& seg : namedSegments(parent)) {
    rel += (rel.empty() ? "" : "/") + seg;
    urls.push_back(koofrURL(rel));
  }
  return urls;
}

// The raw path of a URL: from the first "/" after the host up to any query.
std::string_view rawPathOf(std::string_view url) {
  size_t start = pathStart(url);
  if (start == std::string_view::npos) start = 0;
  std::string_view path = url.substr(start);
  return path.substr(0, path.find_first_of("?#"));
}

// The decoded path of the root URL, under which the server names every
// resource in its hrefs ("/dav/Koofr" for Koofr; empty for a bare host).
std::string rootPath() {
  std::string_view raw = rawPathOf(config.url);
  std::optional<std::string> decoded = percentDecode(raw);
  return decoded ? *decoded : std::string(raw);
}

// What an href names below the folder, decoded and relative to it ("" for
// the folder itself, a trailing "/" kept), or nothing when it is not below it.
std::optional<std::string> relativeOfHref(std::string_view href, std::string_view requestPath) {
  std::string path;
  if (href.starts_with("//")) {
    size_t slash = href.find('/', 2);
    path = slash == std::string_view::npos ? "/" : std::string(href.substr(slash));
  } else if (size_t start = pathStart(href); start != std::string_view::npos) {
    path = start == href.size() ? "/" : std::string(href.substr(start));
  } else if (href.starts_with("/")) {
    path = std::string(href);
  } else {
    // A relative reference resolves against the directory of the request.
    std::string_view dir = requestPath.substr(0, requestPath.rfind('/') + 1);
    path = std::string(dir) + std::string(href);
  }
  std::optional<std::string> decoded = percentDecode(path);
  if (!decoded) return std::nullopt;

  std::string root = rootPath();
  std::vector<std::string> folders{root + config.path};
  // Hrefs that leave the root's own path out, as from a server on a bare host.
  if (!root.empty()) folders.push_back(config.path);
  for (const std::string& folder : folders) {
    std::string rest;
    if (decoded->starts_with(folder + "/")) {
      rest = decoded->substr(folder.size() + 1);
    } else if (folder.ends_with("/") && decoded->starts_with(folder)) {
      rest = decoded->substr(folder.size());
    } else {
      continue;
    }
    if (rest.starts_with("/")) rest.erase(0, 1);
    return rest;
  }
  return std::nullopt;
}

bool safeName(std::string_view name) {
  return !name.empty() && name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string stripTrailingSlashes(std::string text) {
  while (text.ends_with("/")) text.pop_back();
  return text;
}

std::string listingUrl(const std::string& rel) {
  std::string url = config.url + config.path + "/";
  if (!rel.empty()) url += encodePath(splitSegments(rel)) + "/";
  return url;
}

void addNotes(const Multistatus& ms, std::string_view requestPath, Listing& out) {
  for (const Multistatus::Response& entry : ms.resp)
    if (std::optional<std::string> name = noteNameOfHref(entry.href, requestPath))
      out.notes.push_back({std::move(*name), {}});
}

// For servers that refuse "Depth: infinity" (Apache and nginx answer 403,
// ownCloud 412): one "Depth: 1" listing per collection, the folder first.
Listing listByLevels(const std::string& refusal) {
  Listing out;
  std::deque<std::string> todo{""};
  std::set<std::string> seen{""};
  while (!todo.empty()) {
    std::string rel = std::move(todo.front());
    todo.pop_front();
    std::string url = listingUrl(rel);
    HttpResponse r = send("PROPFIND", url, {{"Depth", "1"}});
    Multistatus ms = parseMultistatus(r.body);
    if (!ms.multistatus) {
      if (rel.empty()) return {false, refusal, {}};
      out.ok = false;
      out.detail = scrub(describe(r));
      continue;
    }
    if (!r.ok || !ms.complete) {
      out.ok = false;
      out.detail = r.ok ? "the listing answer is not well-formed XML" : scrub(describe(r));
    }
    std::optional<std::string> wire = wireUrl(url);
    std::string_view requestPath = rawPathOf(wire ? *wire : url);
    for (const Multistatus::Response& entry : ms.resp) {
      std::optional<std::string> relative = relativeOfHref(entry.href, requestPath);
      if (!relative) continue;
      bool collection = entry.collection || relative->ends_with("/");
      std::string bare = stripTrailingSlashes(*relative);
      if (bare == rel) continue;  // the collection's own entry
      if (collection) {
        if (safeName(bare) && seen.insert(bare).second) todo.push_back(bare);
      } else if (std::optional<std::string> name = noteNameOfHref(entry.href, requestPath)) {
        out.notes.push_back({std::move(*name), {}});
      }
    }
  }
  return out;
}

}  // namespace

std::string koofrURL(std::string_view name) {
  while (name.starts_with("/")) name.remove_prefix(1);
  std::vector<std::string> segments = splitSegments(config.path + "/" + std::string(name));
  return config.url + encodePath(segments);
}

std::string parentOfName(std::string_view name) {
  size_t last = name.rfind('/');
  if (last == std::string_view::npos) return ".";
  std::vector<std::string> segments = namedSegments(name.substr(0, last));
  std::string parent = name.starts_with("/") ? "/" : "";
  for (size_t i = 0; i < segments.size(); ++i) parent += (i ? "/" : "") + segments[i];
  return parent.empty() ? "." : parent;
}

std::optional<std::string> noteNameOfHref(std::string_view href, std::string_view requestPath) {
  std::optional<std::string> name = relativeOfHref(href, requestPath);
  if (!name || !name->ends_with(".md") || !safeName(*name)) return std::nullopt;
  return name;
}

PullOutcome davPull(const std::string& name) {
  const std::string path = localPath(name);
  std::optional<AtomicFile> file;
  std::string localError;
  // Only a 200 body is the note. It goes into a file beside the note, which
  // replaces the note once the whole body has arrived.
  BodySink sink = [&](long status, std::string_view chunk) {
    if (status != 200) return true;
    if (!file) file.emplace(path, 0666);
    if (file->write(chunk)) return true;
    localError = file->error();
    return false;
  };
  HttpResponse r = send("GET", koofrURL(name), {}, std::nullopt, sink);
  if (!localError.empty()) return {PullResult::Failed, localError};
  if (!r.ok) return {PullResult::Failed, scrub(describe(r))};
  if (r.status == 200) {
    if (!file) file.emplace(path, 0666);  // an empty note
    // The note was already up to date: keep the file as it is, without the
    // cost of a flush and a rename, and with its time stamps.
    if (file->matchesTarget()) return {PullResult::Updated, {}};
    if (!file->commit()) return {PullResult::Failed, file->error()};
    return {PullResult::Updated, {}};
  }
  if (r.status == 404) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return {PullResult::Failed, std::string("cannot remove the local file: ") + strerror(errno)};
    return {PullResult::Removed, {}};
  }
  return {PullResult::Failed, scrub(describe(r))};
}

Outcome davPush(const std::string& name, const std::string& content) {
  std::string parent = parentOfName(name);
  if (parent != ".") {
    HttpResponse made = send("MKCOL", koofrURL(parent));
    // 409: a collection above the parent is missing too. Create the levels
    // from the top; those that exist already just refuse.
    if (made.ok && made.status == 409) {
      for (const std::string& level : collectionChain(parent)) send("MKCOL", level);
    }
  }
  HttpResponse put = send("PUT", koofrURL(name), {}, content);
  // 404/409 to a PUT: a collection on the way is missing, most often the notes
  // folder itself on a first upload. Create the chain from the top and try once more.
  if (put.ok && (put.status == 404 || put.status == 409)) {
    for (const std::string& level : collectionChain(parent)) send("MKCOL", level);
    put = send("PUT", koofrURL(name), {}, content);
  }
  return outcomeOf(put, {200, 201, 204});
}

Outcome davDelete(const std::string& name) {
  // 404: the note is gone already, which is what was asked for.
  return outcomeOf(send("DELETE", koofrURL(name)), {200, 204, 404});
}

Outcome davRename(const std::string& oldName, const std::string& newName) {
  std::string destination = koofrURL(newName);
  if (std::optional<std::string> wire = wireUrl(destination)) destination = *wire;
  return outcomeOf(send("MOVE", koofrURL(oldName), {{"Destination", destination}, {"Overwrite", "F"}}),
                   {201, 204});
}

Listing davList() {
  std::string url = listingUrl("");
  HttpResponse r = send("PROPFIND", url, {{"Depth", "infinity"}});
  Multistatus ms = parseMultistatus(r.body);
  if (r.ok && !ms.multistatus) return listByLevels(scrub(describe(r)));

  Listing out;
  std::optional<std::string> wire = wireUrl(url);
  addNotes(ms, rawPathOf(wire ? *wire : url), out);
  if (!r.ok) {
    out.ok = false;
    out.detail = scrub(describe(r));
  } else if (!ms.complete) {
    out.ok = false;
    out.detail = "the listing answer is not well-formed XML";
  }
  return out;
}

}  // namespace jt
