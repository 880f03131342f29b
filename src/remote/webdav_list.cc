#include "remote/webdav_list.h"

#include <algorithm>
#include <set>
#include <utility>

#include "config/config.h"
#include "support/note_names.h"
#include "remote/http.h"
#include "remote/shared.h"
#include "remote/webdav.h"
#include "support/escape.h"
#include "support/text.h"
#include "support/url.h"

namespace jt {
namespace {

// Servers merge runs of slashes, in what they list and in the folder as
// typed ("/notes//", "//notes"): both are compared that way.
std::string collapseSlashes(std::string_view path) {
  std::string out;
  for (char c : path)
    if (c != '/' || !out.ends_with('/')) out += c;
  return out;
}

std::string stripTrailingSlashes(std::string text) {
  while (text.ends_with("/")) text.pop_back();
  return text;
}

bool safeName(std::string_view name) {
  return !name.empty() && name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

/// The decoded path an href names, runs of slashes merged, or nothing when
/// its escapes are broken. A relative reference resolves against the
/// directory of the request.
std::optional<std::string> pathOfHref(std::string_view href, std::string_view requestPath) {
  std::string path;
  if (href.starts_with("//")) {
    size_t slash = href.find('/', 2);
    path = slash == std::string_view::npos ? "/" : std::string(href.substr(slash));
  } else if (size_t start = urlPathStart(href); start != std::string_view::npos) {
    path = start == href.size() ? "/" : std::string(href.substr(start));
  } else if (href.starts_with("/")) {
    path = std::string(href);
  } else {
    std::string_view dir = requestPath.substr(0, requestPath.rfind('/') + 1);
    path = std::string(dir) + std::string(href);
  }
  std::optional<std::string> decoded = percentDecode(path);
  if (!decoded) return std::nullopt;
  return collapseSlashes(*decoded);
}

/// An entry as the placing looks at it: its path without a trailing "/".
struct Listed {
  std::string path;
  bool collection = false;
};

std::vector<Listed> listedPaths(const std::vector<Multistatus::Response>& entries, std::string_view requestPath) {
  std::vector<Listed> out;
  for (const Multistatus::Response& entry : entries)
    if (std::optional<std::string> path = pathOfHref(entry.href, requestPath))
      out.push_back({stripTrailingSlashes(*path), entry.collection || path->ends_with("/")});
  return out;
}

/// The path an answer that cannot be placed was given for, to tell the
/// user: its shortest collection, else the directory its entries share.
std::string answeredFor(const std::vector<Listed>& listed) {
  const Listed* shortest = nullptr;
  for (const Listed& l : listed)
    if (l.collection && (!shortest || l.path.size() < shortest->path.size())) shortest = &l;
  if (shortest) return shortest->path + "/";
  if (listed.empty()) return {};
  std::string common = listed.front().path;
  for (const Listed& l : listed) {
    size_t n = 0;
    while (n < common.size() && n < l.path.size() && common[n] == l.path[n]) ++n;
    common.resize(n);
  }
  // Every entry is below the directory, none is it: the last segment goes.
  size_t slash = common.rfind('/');
  return slash == std::string::npos ? std::string() : common.substr(0, slash + 1);
}

/// Whether an answer for `rel` (below the folder) can be read against
/// `folder`: something in it lies below `rel`, or it names nothing outside
/// the folder and something in it (a collection that holds nothing). Else it
/// was given for another collection, and `answered` tells which.
bool readable(const std::vector<Multistatus::Response>& entries, std::string_view requestPath,
              const HrefFolder& folder, const std::string& rel, std::string& answered) {
  bool placed = false;
  std::vector<Multistatus::Response> outside;
  for (const Multistatus::Response& entry : entries) {
    if (!pathOfHref(entry.href, requestPath)) continue;  // broken escapes name nothing
    std::optional<std::string> relative = relativeOfHref(entry.href, requestPath, folder);
    if (!relative) {
      outside.push_back(entry);
      continue;
    }
    std::string bare = stripTrailingSlashes(*relative);
    if (bare != rel && (rel.empty() || bare.starts_with(rel + "/"))) return true;
    placed = true;
  }
  if (placed && outside.empty()) return true;
  answered = answeredFor(listedPaths(outside.empty() ? entries : outside, requestPath));
  return false;
}

struct ListAnswer {
  HttpResponse response;
  Multistatus ms;
};

/// A listing is read as it arrives, never held whole: it may be larger than
/// an answer kept in memory, up to this.
constexpr size_t kMaxListingBytes = 64u << 20;

/// One PROPFIND, its answer read as it arrives (an answer larger than any
/// real listing stops it).
ListAnswer propfind(const std::string& url, const char* depth) {
  ListAnswer out;
  std::optional<MultistatusReader> reader;
  size_t total = 0;
  bool tooLarge = false;
  BodySink sink;
  sink.begin = [&](const HttpResponse&) {
    reader.emplace();
    total = 0;
    return true;
  };
  sink.write = [&](std::string_view chunk) {
    total += chunk.size();
    if (total > kMaxListingBytes) {
      tooLarge = true;
      return false;
    }
    reader->feed(chunk);
    return true;
  };
  out.response = davSend("PROPFIND", url, {{"Depth", depth}}, &sink);
  if (tooLarge) {
    out.response.ok = false;
    out.response.error = "the listing answer is larger than " + std::to_string(kMaxListingBytes >> 20) + " MB";
  }
  if (reader) out.ms = reader->finish();
  return out;
}

/// An answer that is no whole listing: a failure, a broken document.
bool broken(const ListAnswer& a) {
  return !a.response.ok || !a.ms.multistatus || !a.ms.complete ||
         (a.response.status != 207 && a.response.status != 200);
}

/// The note an entry names, or nothing; names that may not become local
/// notes are set aside.
/// getcontentlength as a number of bytes, when it is a plain one.
std::optional<uint64_t> listedSize(std::string_view length) {
  if (length.empty() || length.size() > 19 || length.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return std::stoull(std::string(length));
}

void addEntry(const Multistatus::Response& entry, std::string_view requestPath, const HrefFolder& folder,
              std::string_view date, Listing& out) {
  std::optional<std::string> relative = relativeOfHref(entry.href, requestPath, folder);
  if (!relative || !relative->ends_with(".md") || entry.collection) return;
  if (acceptableListedName(*relative)) {
    out.notes.push_back(
        {*relative, davListedVersion(entry.etag, entry.modified, entry.length, date), {}, listedSize(entry.length)});
  } else if (relative->find("..") == std::string::npos) {
    out.refused.push_back(*relative);
  }
}

std::string listFailure(const ListAnswer& a) {
  std::string what = davDetail(a.response);
  if (!a.response.ok) return what;
  if (a.ms.tooDeep) return what + ": the listing nests elements deeper than any listing does";
  if (a.ms.multistatus && !a.ms.complete) return what + ": the listing is not well-formed XML";
  if (a.response.status == 207 || a.response.status == 200) return what + ": the answer is not a WebDAV listing";
  return what;
}

/// The raw path of the URL that gave the answer: a redirected listing names
/// its entries from there.
std::string answeredPath(const ListAnswer& a, const std::string& url) {
  return davWirePath(a.response.url.empty() ? url : a.response.url);
}

/// The folders below the notes folder that a listing names when nothing in
/// it lies deeper than one level: a server that lists one level only answers
/// that way (when anything lies deeper, the server went down the whole tree
/// and a folder with nothing below it is empty).
std::vector<std::string> hollowFolders(const Multistatus& ms, std::string_view requestPath, const HrefFolder& folder) {
  std::set<std::string> folders;
  for (const Multistatus::Response& entry : ms.resp) {
    std::optional<std::string> relative = relativeOfHref(entry.href, requestPath, folder);
    if (!relative) continue;
    std::string bare = stripTrailingSlashes(*relative);
    if (bare.find('/') != std::string::npos) return {};
    if (!bare.empty() && (entry.collection || relative->ends_with("/")) && safeName(bare)) folders.insert(bare);
  }
  return {folders.begin(), folders.end()};
}

// For servers that refuse "Depth: infinity" (Apache and nginx answer 403,
// ownCloud 412): one "Depth: 1" listing per collection, the folder first
// (or the collections in `start`, below the folder, whose hrefs `known`
// places). `entries`, when given, counts what the collections held.
Listing listByLevels(std::optional<HrefFolder> known, const std::vector<std::string>& start = {""},
                     size_t* entries = nullptr) {
  std::optional<HrefFolder> folder = std::move(known);
  return walkFolders(start, [&folder, entries](const std::string& rel,
                                               Listing& out) -> std::optional<std::vector<std::string>> {
    std::string url = listingUrl(rel);
    ListAnswer a = propfind(url, "1");
    // No notes folder yet: nothing was ever uploaded.
    if (rel.empty() && a.response.ok && a.response.status == 404) return std::nullopt;
    std::vector<std::string> subfolders;
    if (broken(a)) {
      out.ok = false;
      out.detail = listFailure(a);
      if (!a.ms.multistatus) return subfolders;
    }
    std::string requestPath = answeredPath(a, url);
    // The folder's own listing comes first and says where the server puts it.
    if (!folder) folder = placeListing(a.ms.resp, requestPath);
    std::string answered = folder->answered;
    if (folder->paths.empty() || !readable(a.ms.resp, requestPath, *folder, rel, answered)) {
      if (!broken(a)) {
        out.ok = false;
        out.detail = unplacedDetail(answered, requestPath);
      }
      return subfolders;
    }
    for (const Multistatus::Response& entry : a.ms.resp) {
      std::optional<std::string> relative = relativeOfHref(entry.href, requestPath, *folder);
      if (!relative) continue;
      bool collection = entry.collection || relative->ends_with("/");
      std::string bare = stripTrailingSlashes(*relative);
      if (bare == rel) continue;  // the collection's own entry
      if (entries) ++*entries;
      if (collection) {
        if (safeName(bare)) subfolders.push_back(std::move(bare));
      } else {
        addEntry(entry, requestPath, *folder, a.response.header("Date").value_or(""), out);
      }
    }
    return subfolders;
  });
}

}  // namespace

HrefFolder configuredFolder() {
  std::string root = davRootPath();
  std::vector<std::string> typed{root + "/" + config.path};
  // Hrefs that leave the root's own path out, as from a server on a bare
  // host; not for the root itself, below which every path lies.
  if (!root.empty() && !stripTrailingSlashes(collapseSlashes("/" + config.path)).empty())
    typed.push_back("/" + config.path);
  HrefFolder out;
  for (const std::string& t : typed) out.paths.push_back(stripTrailingSlashes(collapseSlashes(t)));
  return out;
}

HrefFolder placeListing(const std::vector<Multistatus::Response>& entries, std::string_view requestPath) {
  HrefFolder folder = configuredFolder();
  bool asked = std::any_of(entries.begin(), entries.end(), [&](const Multistatus::Response& entry) {
    return relativeOfHref(entry.href, requestPath, folder).has_value();
  });
  if (!asked) {
    // Nothing where the folder was asked for: the server names it at a path
    // of its own. Its entry for the collection asked for is the one below
    // which every other lies; without one, the answer cannot be read.
    std::vector<Listed> listed = listedPaths(entries, requestPath);
    const Listed* self = nullptr;
    for (const Listed& candidate : listed) {
      if (!candidate.collection || (self && self->path.size() <= candidate.path.size())) continue;
      if (std::all_of(listed.begin(), listed.end(), [&](const Listed& other) {
            return other.path == candidate.path || other.path.starts_with(candidate.path + "/");
          }))
        self = &candidate;
    }
    if (!self) return {{}, answeredFor(listed)};
    folder = {{self->path}, {}};
  }
  std::string answered;
  if (!readable(entries, requestPath, folder, "", answered)) return {{}, answered};
  return folder;
}

std::optional<std::string> relativeOfHref(std::string_view href, std::string_view requestPath,
                                          const HrefFolder& folder) {
  std::optional<std::string> listed = pathOfHref(href, requestPath);
  if (!listed) return std::nullopt;
  for (const std::string& path : folder.paths) {
    if (*listed == path) return std::string();
    if (listed->starts_with(path + "/")) return listed->substr(path.size() + 1);
  }
  return std::nullopt;
}

std::optional<std::string> noteNameOfHref(std::string_view href, std::string_view requestPath,
                                          const HrefFolder& folder) {
  std::optional<std::string> name = relativeOfHref(href, requestPath, folder);
  if (!name || !acceptableListedName(*name)) return std::nullopt;
  return name;
}

std::optional<std::string> noteNameOfHref(std::string_view href, std::string_view requestPath) {
  return noteNameOfHref(href, requestPath, configuredFolder());
}

std::string unplacedDetail(const std::string& answered, std::string_view requestPath) {
  std::string asked = collapseSlashes(percentDecode(requestPath).value_or(std::string(requestPath)));
  if (answered.empty()) return "the server's listing of " + escapeForTerminal(asked) + " names nothing";
  return "the server answered for " + escapeForTerminal(answered) + " instead of " + escapeForTerminal(asked);
}

std::string listingUrl(std::string_view rel) {
  // The folder as the uploads name it, each segment escaped (a "#", "%" or
  // "?" in the folder's name is part of the name), runs of slashes merged as
  // the server will read them.
  std::string url = koofrURL(rel.empty() ? std::string() : std::string(rel) + "/");
  std::string tail = collapseSlashes(std::string_view(url).substr(config.url.size()));
  if (config.url.ends_with("/") && tail.starts_with("/")) tail.erase(0, 1);
  url = config.url + tail;
  if (!url.ends_with("/")) url += "/";
  return url;
}

Listing listNotesFolder(std::string& memo) {
  // Most servers refuse a listing of the whole tree at once; once one did,
  // ask it one level at a time from the start.
  if (davMemoValue(memo, "depth") == "1") return listByLevels(std::nullopt);
  std::string url = listingUrl("");
  ListAnswer a = propfind(url, "infinity");
  // No notes folder yet: nothing was ever uploaded, so there is nothing to list.
  if (a.response.ok && a.response.status == 404) return {};
  if (a.response.ok && !a.ms.multistatus) {
    Listing levels = listByLevels(std::nullopt);
    if (levels.ok && a.response.status == 403) davSetMemoValue(memo, "depth", "1");
    return levels;
  }
  // What arrived before a break still counts; the listing just is not whole.
  Listing out;
  std::string requestPath = answeredPath(a, url);
  HrefFolder folder = placeListing(a.ms.resp, requestPath);
  for (const Multistatus::Response& entry : a.ms.resp)
    addEntry(entry, requestPath, folder, a.response.header("Date").value_or(""), out);
  if (broken(a)) {
    out.ok = false;
    out.detail = listFailure(a);
    return out;
  }
  // An answer for another folder says nothing about this one: not empty, unread.
  if (folder.paths.empty()) {
    out.ok = false;
    out.detail = unplacedDetail(folder.answered, requestPath);
    return out;
  }
  // SabreDAV (as Nextcloud runs it) answers "Depth: infinity" with one level
  // only: a folder listed with nothing below it may be unlisted rather than
  // empty, and a note missing from it must not count as deleted. Look into
  // each such folder; when one holds anything, the server lists one level
  // at a time, and is asked that way from now on.
  std::vector<std::string> hollow = hollowFolders(a.ms, requestPath, folder);
  if (hollow.empty()) return out;
  size_t entries = 0;
  Listing below = listByLevels(folder, hollow, &entries);
  for (RemoteNote& note : below.notes) out.notes.push_back(std::move(note));
  for (std::string& name : below.refused) out.refused.push_back(std::move(name));
  if (!below.ok) {
    out.ok = false;
    out.detail = below.detail;
  } else if (entries > 0) {
    davSetMemoValue(memo, "depth", "1");
  }
  return out;
}

Folder davCheckFolder(const std::string& name) {
  ListAnswer a = propfind(listingUrl(name), "0");
  if (a.response.ok && (a.response.status == 207 || a.response.status == 200) && a.ms.multistatus) {
    // The notes folder is a collection by being there; a name among the
    // notes may be a note that a server also answers with a slash.
    if (name.empty() || (!a.ms.resp.empty() && a.ms.resp.front().collection)) return {Folder::Present, {}};
    return {Folder::Absent, name + " is not a folder"};
  }
  if (a.response.ok && a.response.status == 404)
    return {Folder::Absent,
            name.empty() ? std::string("the notes folder is not on the remote") : name + " is not on the remote"};
  return {Folder::Failed, listFailure(a)};
}

FolderProbe probeNotesFolder() {
  ListAnswer a = propfind(listingUrl(""), "0");
  FolderProbe probe{a.response, a.ms.multistatus && a.ms.complete, {}};
  if (!probe.listed) probe.failure = listFailure(a);
  return probe;
}

}  // namespace jt
