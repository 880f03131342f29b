/*
 * Answers part of GitHub's REST API for one repository kept in memory. An API request passes
 * through handle: injected answers come first, then the check for a spent quota, then route picks
 * a handler, and finish adds ETag, 304 and rate-limit counters. Writes change files_ and dirs_ and
 * mark directories in dirty_; settle turns those into git tree ids, which commit then records.
 * Archives take two steps: getArchive gives out a token in a redirect, and handleCodeload, on a
 * second server, redeems it. mutex_ guards the state; setFile, settle and commit expect it held.
 */
#include "support/fake_github.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <variant>

#include "support/digest.h"

namespace jt::test {
namespace {

using ojson = nlohmann::ordered_json;

// Serves finish(), which makes an ETag of it for answers that bring none. Git ids are SHA-1 and
// come from objectId.
std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return hexLower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

/// git hashes an object as "<type> <size>\0<payload>".
std::string objectId(std::string_view type, std::string_view payload) {
  // Header and payload go into one digest by two updates, so a large payload is not copied just to
  // put the header before it.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string head = std::string(type) + " " + std::to_string(payload.size()) + std::string(1, '\0');
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  EVP_DigestUpdate(ctx, head.data(), head.size());
  EVP_DigestUpdate(ctx, payload.data(), payload.size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  return hexLower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

// -1 means no hex digit. unescape tests for it; rawId does not, and so must be given hex digits
// alone.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The 20 raw bytes of a 40-digit hex id, as a tree object stores them.
std::string rawId(const std::string& hex) {
  // Two digits make one byte: "af" gives 10 * 16 + 15 = 175. An empty id gives no bytes.
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1]));
  return out;
}

// -1 covers "=" and line breaks too: base64Size looks at those before it asks here, and
// decodeBase64 skips whatever gives -1.
int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

/// The length `text` decodes to, or nothing when it is not base64. Line
/// breaks are allowed anywhere, as GitHub's own "content" has them.
std::optional<size_t> base64Size(std::string_view text) {
  // Digits and padding are counted apart. "YWI=" has 3 digits and 1 pad, so 4 / 4 * 3 - 1 = 2
  // bytes. Empty text is valid and gives 0, which lets an empty file be uploaded. A digit after
  // padding is refused, so two encoded texts joined together do not pass.
  size_t digits = 0, pads = 0;
  for (unsigned char c : text) {
    if (c == '\n' || c == '\r') continue;
    if (c == '=') {
      ++pads;
    } else if (base64Value(c) < 0 || pads > 0) {
      return std::nullopt;
    } else {
      ++digits;
    }
  }
  if (pads > 2 || (digits + pads) % 4 != 0) return std::nullopt;
  return (digits + pads) / 4 * 3 - pads;
}

/// Decodes text that base64Size() accepted, straight into the result: a
/// 270 MB upload costs the decoded bytes and nothing more.
std::string decodeBase64(std::string_view text, size_t size) {
  // `size` must be what base64Size() returned for this text: it sets the length of the result, and
  // the tests of n against it keep padding from adding bytes.
  std::string out(size, '\0');
  size_t n = 0;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char c : text) {
    // Line breaks and padding drop out here without disturbing the group of four being gathered.
    int v = base64Value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    if (++count == 4) {
      if (n < size) out[n++] = static_cast<char>(bits >> 16);
      if (n < size) out[n++] = static_cast<char>(bits >> 8);
      if (n < size) out[n++] = static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  // The last group, shortened by its padding.
  if (count > 0) {
    // Missing digits count as zero bits, which puts the bytes where a full group has them. "YWI="
    // leaves the digits 24, 22 and 8, together 99720; shifted by 6 that is 6382080, whose upper
    // two bytes are 97 and 98, "ab". With two digits left, `size` stops the second byte.
    bits <<= 6 * (4 - count);
    if (n < size) out[n++] = static_cast<char>(bits >> 16);
    if (n < size) out[n++] = static_cast<char>(bits >> 8);
  }
  return out;
}

/// Where the string value of a top-level member `name` lies in a JSON
/// object, quotes included, when it holds no escape and no control
/// character; nothing otherwise, or when the text is not that simple.
/// Finding a huge "content" this way spares parsing it character by character.
std::optional<std::pair<size_t, size_t>> findPlainStringMember(std::string_view text, std::string_view name) {
  auto ws = [&](size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  // At the opening quote; past the closing one afterwards. `plain` is false
  // when the string had an escape or a control character in it.
  auto skipString = [&](size_t& i, bool& plain) -> bool {
    // Needs `i` at a quote, and moves it only on success. When the closing quote is not found, `i`
    // stays and the result is false.
    plain = true;
    const char* p = text.data() + i + 1;
    const char* end = text.data() + text.size();
    for (; p < end; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        i = static_cast<size_t>(p - text.data()) + 1;
        return true;
      }
      if (c == '\\') {
        plain = false;
        // Steps over the escaped character as well, so that an escaped quote does not end the
        // string.
        ++p;
      } else if (c < 0x20) {
        plain = false;
      }
    }
    return false;
  };
  // Moves `i` to the comma or closing bracket that ends the value, without passing it. Strings
  // inside are skipped whole, so brackets and commas in them do not count. Kinds of brackets are
  // not told apart: this finds where a value ends and leaves judging the JSON to the parser.
  // `plain` stays false for a value that is not a string.
  auto skipValue = [&](size_t& i, bool& plain) -> bool {
    plain = false;
    if (i >= text.size()) return false;
    if (text[i] == '"') return skipString(i, plain);
    int depth = 0;
    bool ignored;
    while (i < text.size()) {
      char c = text[i];
      if (c == '"') {
        if (!skipString(i, ignored)) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (depth == 0) return true;
        --depth;
      }
      if (c == ',' && depth == 0) return true;
      ++i;
    }
    return false;
  };
  std::optional<std::pair<size_t, size_t>> found;
  size_t i = 0;
  ws(i);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    ws(i);
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    size_t keyStart = i;
    bool plain;
    if (!skipString(i, plain)) return std::nullopt;
    // `i` is past the closing quote, hence the 2. In {"content":"YQ=="} the key starts at 1 and
    // `i` is 10, which leaves 7 characters from position 2. The value then spans 11 to 17, quotes
    // included.
    std::string_view key = text.substr(keyStart + 1, i - keyStart - 2);
    ws(i);
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    ws(i);
    size_t valueStart = i;
    if (!skipValue(i, plain)) return std::nullopt;
    // The last of two equal keys wins, as in the parser.
    if (key == name) found = plain ? std::optional(std::make_pair(valueStart, i)) : std::nullopt;
    ws(i);
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    if (i < text.size() && text[i] == '}') break;
    return std::nullopt;
  }
  return found;
}

// A "%" without two hex digits behind it is kept as it stands, and "+" is not turned into a space.
// "%2F" gives 2 * 16 + 15 = 47, a slash.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

/// Percent-encodes a path for the URLs in an answer ("/" kept), as GitHub does.
std::string escapePath(std::string_view path) {
  // The loop below takes bytes as unsigned, so that those above 127 index this table correctly:
  // the UTF-8 bytes of "é" become "%C3%A9".
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// ASCII letters alone change, whatever the locale; the bytes of UTF-8 characters stay.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

/// The query's parameters; a name without "=" maps to nothing.
std::map<std::string, std::optional<std::string>> parseQuery(const std::string& target) {
  // "?ref=main&recursive" gives "ref" with "main" and "recursive" with nothing. Empty items are
  // skipped. emplace does not overwrite, so the first of two equal names wins.
  std::map<std::string, std::optional<std::string>> out;
  size_t q = target.find('?');
  if (q == std::string::npos) return out;
  std::string query = target.substr(q + 1);
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    // Splitting comes before unescaping, so an encoded "&" or "=" stays part of a name or value.
    std::string item = query.substr(pos, amp - pos);
    size_t eq = item.find('=');
    if (!item.empty()) {
      if (eq == std::string::npos)
        out.emplace(unescape(item), std::nullopt);
      else
        out.emplace(unescape(item.substr(0, eq)), unescape(item.substr(eq + 1)));
    }
    pos = amp + 1;
  }
  return out;
}

const char* kContentsDocs = "https://docs.github.com/rest/repos/contents";

Reply error(int status, const std::string& message, const std::string& docs = kContentsDocs) {
  // GitHub has added "status", as a string, to its error bodies.
  ojson body = {{"message", message}, {"documentation_url", docs}, {"status", std::to_string(status)}};
  return Reply::json(status, body.dump());
}

/// GitHub's refusal of a blob over its size limit.
Reply tooLarge(int status, const std::string& docs) {
  // Reads pass 403 and writes 422; the rest of the body is the same but for the documentation
  // address.
  ojson body = {{"message",
                 "This API returns blobs up to 100 MB in size. The requested blob is too large to fetch via the API,"
                 " but you can always clone the repository via Git to obtain it."},
                {"errors", {{{"resource", "Blob"}, {"field", "data"}, {"code", "too_large"}}}},
                {"documentation_url", docs},
                {"status", std::to_string(status)}};
  return Reply::json(status, body.dump());
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a/b/c.md" gives "a/b", and a name without a slash gives the empty string, which is the root's
// key in dirs_.
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The root is 0, "a" is 1 and "a/b" is 2. settle() sorts by this to hash children before their
// parents.
size_t depthOf(const std::string& dir) { return dir.empty() ? 0 : 1 + std::count(dir.begin(), dir.end(), '/'); }

long long nowSeconds() { return static_cast<long long>(std::time(nullptr)); }

std::string isoTime(long long t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  // gmtime_r fills the local tm, so calls from several threads do not share a result, and the time
  // is UTC as the final "Z" says.
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool hasHeader(const Reply& reply, std::string_view name) {
  for (const auto& h : reply.headers)
    if (lower(h.first) == lower(std::string(name))) return true;
  return false;
}

// The first header of that name, compared without regard to case; an empty string when there is
// none.
std::string headerOf(const Reply& reply, std::string_view name) {
  for (const auto& h : reply.headers)
    if (lower(h.first) == lower(std::string(name))) return h.second;
  return "";
}

/// If-None-Match holds `etag` (weak and strong forms compare equal, as GitHub does for GET).
bool etagMatches(const std::string& header, const std::string& etag) {
  // Splitting at commas suits the tags made here, which hold hex digits between quotes. With the
  // header W/"ab", "cd" and the tag "cd", the second item matches. A lone "*" matches whatever the
  // tag is.
  auto strip = [](std::string t) { return t.starts_with("W/") ? t.substr(2) : t; };
  std::string want = strip(etag);
  size_t pos = 0;
  while (pos <= header.size()) {
    size_t comma = header.find(',', pos);
    if (comma == std::string::npos) comma = header.size();
    std::string item = trim(header.substr(pos, comma - pos));
    if (item == "*" || strip(item) == want) return true;
    pos = comma + 1;
  }
  return false;
}

// Object makes a difference for directory listings in getPath; a file or blob asked for that way
// is answered as JSON.
enum class Media { Json, Raw, Object };

struct Accepted {
  Media media = Media::Json;
  std::string rawType;  ///< the Content-Type of a raw answer
};

/// The first GitHub media type named in Accept; anything else means the
/// default JSON, as GitHub falls back to it.
Accepted acceptedMedia(const RecordedRequest& request) {
  std::string accept = request.header("Accept").value_or("");
  size_t pos = 0;
  while (pos <= accept.size()) {
    size_t comma = accept.find(',', pos);
    if (comma == std::string::npos) comma = accept.size();
    std::string item = lower(trim(accept.substr(pos, comma - pos)));
    item = trim(item.substr(0, item.find(';')));
    pos = comma + 1;
    if (item == "application/vnd.github.raw" || item == "application/vnd.github.raw+json")
      return {Media::Raw, "application/vnd.github.raw"};
    if (item == "application/vnd.github.v3.raw" || item == "application/vnd.github.v3.raw+json")
      return {Media::Raw, "application/vnd.github.v3.raw"};
    if (item == "application/vnd.github.object" || item == "application/vnd.github.object+json" ||
        item == "application/vnd.github.v3.object" || item == "application/vnd.github.v3.object+json")
      return {Media::Object, ""};
    if (item == "application/json" || item == "application/vnd.github+json" ||
        item == "application/vnd.github.v3+json")
      return {Media::Json, ""};
  }
  return {};
}

std::string reasonText(int status) {
  switch (status) {
    case 500: return "Server Error";
    case 502: return "Server Error";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Error " + std::to_string(status);
  }
}

}  // namespace

FakeGitHub::FakeGitHub(FakeGitHubOptions options) : options_(std::move(options)) {
  // The root must exist from the start, and is marked changed so that the first settle() gives
  // even an empty repository a root id.
  dirs_[""];
  dirty_.insert("");
  resetAt_ = nowSeconds() + 3600;
  if (options_.tls) {
    // Kept in a member, since the certificate's folder has to outlive this constructor. Both
    // servers are given the same tls_.
    certDir_ = std::make_unique<TempDir>();
    tls_ = makeTestCertificate(certDir_->path());
  }
  // The servers come after the rest, because their callbacks reach into the state set up above.
  server_ = std::make_unique<HttpServer>([this](const RecordedRequest& r) { return handle(r); }, tls_, options_.port);
  server_->setBodyLogLimit(options_.logBodyLimit);
  codeload_ = std::make_unique<HttpServer>([this](const RecordedRequest& r) { return handleCodeload(r); }, tls_,
                                           options_.codeloadPort);
}

std::string FakeGitHub::api() const { return repoBase() + "/contents"; }

std::string FakeGitHub::repoUrl() const { return repoBase(); }

// "<origin>/repos/<owner>/<repo>", or with /api/v3 before /repos for an enterprise server. route()
// strips that same prefix, so the addresses put into answers can be requested again.
std::string FakeGitHub::repoBase() const {
  return origin() + (options_.enterprise ? "/api/v3" : "") + "/repos/" + options_.owner + "/" + options_.repo;
}

// ---- the repository's state --------------------------------------------------

std::optional<std::string> FakeGitHub::conflictFor(const std::string& path) const {
  if (path.empty() || path.starts_with("/") || path.ends_with("/") || path.find("//") != std::string::npos)
    return "invalid path";
  // The reason `path` cannot become a file, or nothing. An existing file at `path` is no conflict,
  // as it may be overwritten. For "a/b/c.md" the loop below looks at "a" and then "a/b": neither
  // may be a file or submodule, since a git tree holds one entry per name.
  if (dirs_.count(path)) return path + " is a directory";
  if (submodules_.count(path)) return path + " is a submodule";
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    if (files_.count(path.substr(0, slash)) || submodules_.count(path.substr(0, slash)))
      return path.substr(0, slash) + " is a file";
  return std::nullopt;
}

// Expects mutex_ held and `path` passed by conflictFor; nothing is checked here. It creates
// missing parent directories and marks the whole chain up to the root as changed, but leaves tree
// ids to settle().
void FakeGitHub::setFile(const std::string& path, std::string content, const std::string& mode) {
  Blob blob{std::make_shared<const std::string>(std::move(content)), "", mode};
  // Hashed from the blob, because `content` has been moved from by now.
  blob.sha = blobSha(*blob.data);
  std::string dir;
  size_t pos = 0;
  dirty_.insert(dir);
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', pos)) {
    std::string sub = path.substr(0, slash);
    // For "a/b/c.md" this enters "a" in the root, then "b" in "a". A directory's entry gets its id
    // later, from settle().
    dirs_[dir][path.substr(pos, slash - pos)].tree = true;
    dirs_[sub];
    dirty_.insert(sub);
    dir = sub;
    pos = slash + 1;
  }
  dirs_[dir][path.substr(pos)] = Entry{false, blob.sha, blob.data->size(), mode};
  // Content already held is not stored twice. Entries are not removed when a file changes or goes,
  // which is how getBlob can still serve old ids.
  blobs_.emplace(blob.sha, blob.data);
  submodules_.erase(path);
  files_[path] = std::move(blob);
}

void FakeGitHub::dropFile(const std::string& path) {
  // Tries the files first and then the submodules; a path that is neither changes nothing.
  if (!files_.erase(path) && !submodules_.erase(path)) return;
  std::string dir = parentOf(path);
  dirs_[dir].erase(baseName(path));
  for (;;) {
    // A tree's id depends on the ids below it, so the directories up to the root all need hashing
    // again. One left empty stays in dirs_ until settle() removes it.
    dirty_.insert(dir);
    if (dir.empty()) break;
    dir = parentOf(dir);
  }
}

// Hashes the changed directories, deepest first so that each one sees its
// sub-trees' new ids. A directory left without files disappears, as in git.
void FakeGitHub::settle() {
  // Works on a copy of dirty_, sorted by depth. For a change in "a/b" the order is "a/b", "a",
  // then the root.
  std::vector<std::string> order(dirty_.begin(), dirty_.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) { return depthOf(a) > depthOf(b); });
  for (const std::string& dir : order) {
    auto it = dirs_.find(dir);
    if (it == dirs_.end()) continue;
    if (it->second.empty() && !dir.empty()) {
      // The parent is in the list too, since setFile and dropFile mark the whole chain, and being
      // less deep it comes later. So a chain of directories that lost its last file vanishes in
      // one pass. The root stays, even when empty.
      dirs_.erase(it);
      dirs_[parentOf(dir)].erase(baseName(dir));
      continue;
    }
    std::vector<TreeItem> items;
    for (const auto& [name, e] : it->second) items.push_back(TreeItem{name, e.tree, e.sha, e.size, e.mode});
    // git orders a tree's entries by name, a sub-tree's name taken with a trailing "/".
    std::sort(items.begin(), items.end(), [](const TreeItem& a, const TreeItem& b) {
      // A file "a.md" and a directory "a" are compared as "a.md" and "a/". "." is 46 and "/" is
      // 47, so the file comes first, although by bare names the directory would. Another order
      // would give a different tree id.
      return a.name + (a.tree ? "/" : "") < b.name + (b.tree ? "/" : "");
    });
    // A directory's mode has no leading zero in the hashed form, while getTree shows it as
    // "040000". The id follows the NUL as 20 raw bytes, not as hex.
    std::string payload;
    for (const TreeItem& item : items)
      payload +=
          (item.tree ? std::string("40000") : item.mode) + " " + item.name + std::string(1, '\0') + rawId(item.sha);
    std::string sha = objectId("tree", payload);
    // Trees of earlier states stay here, so getTree can answer for an old id.
    trees_.emplace(sha, std::move(items));
    // The root has no parent entry to hold its id, hence root_. Other ids go into the parent's
    // entry, which is hashed after this one.
    if (dir.empty())
      root_ = sha;
    else
      dirs_[parentOf(dir)][baseName(dir)].sha = sha;
  }
  // With nothing marked, another settle() has nothing to do, so handlers can call it freely.
  dirty_.clear();
}

const FakeGitHub::Commit& FakeGitHub::commit(const std::string& message) {
  // Must come first: the commit names root_, which is out of date while directories are still
  // marked.
  settle();
  Commit c;
  c.tree = root_;
  c.parent = commits_.empty() ? "" : commits_.back().sha;
  c.message = message;
  // Distinct times keep two commits of the same tree and message apart.
  c.time = 1700000000 + commitSerial_++;
  std::string who = "jt fake <fake@example.com> " + std::to_string(c.time) + " +0000";
  // The text git hashes for a commit. The first commit has no parent line.
  std::string payload = "tree " + c.tree + "\n" + (c.parent.empty() ? "" : "parent " + c.parent + "\n") +
                        "author " + who + "\ncommitter " + who + "\n\n" + message + "\n";
  c.sha = objectId("commit", payload);
  // Copied here before the move below. This map finds a commit by its id, while commits_ keeps
  // their order, with the head at the back.
  allCommits_[c.sha] = c;
  commits_.push_back(std::move(c));
  return commits_.back();
}

// Turns the changes made through putFile, putLink, putSubmodule and removeFile since the last look
// into one commit, however many there were. Handlers that show or change the repository call it
// first, so seeded files are not swept into a client's commit.
void FakeGitHub::settleSeed() {
  if (!seeded_) return;
  seeded_ = false;
  // A repository without commits or files stays without commits, so that it is answered as empty.
  // Once there is a commit, removing the last file makes another.
  if (commits_.empty() && files_.empty()) {
    settle();
    return;
  }
  commit("Seed the repository");
}

void FakeGitHub::putFile(const std::string& path, std::string content) {
  std::lock_guard lock(mutex_);
  // Tested before setFile, so a refused path leaves the repository as it was.
  if (auto conflict = conflictFor(path)) throw std::invalid_argument("FakeGitHub::putFile: " + *conflict);
  setFile(path, std::move(content));
  seeded_ = true;
}

void FakeGitHub::putLink(const std::string& path, const std::string& target) {
  std::lock_guard lock(mutex_);
  if (auto conflict = conflictFor(path)) throw std::invalid_argument("FakeGitHub::putLink: " + *conflict);
  // Git stores a link as a blob holding the target's text, and the mode alone tells it from a
  // file.
  setFile(path, target, "120000");
  seeded_ = true;
}

void FakeGitHub::putSubmodule(const std::string& path, const std::string& commit, const std::string& url) {
  std::lock_guard lock(mutex_);
  if (auto conflict = conflictFor(path)) throw std::invalid_argument("FakeGitHub::putSubmodule: " + *conflict);
  // A gitlink: an entry of its parent tree naming a commit of another repository.
  setFile(path, "", "160000");
  // setFile was called for the parent directories and their marks. Its file record goes again, and
  // the entry it made is replaced by one holding the commit's id. The record in submodules_ has to
  // come after it, because setFile erases that path there.
  files_.erase(path);
  std::string dir = parentOf(path);
  dirs_[dir][baseName(path)] = Entry{false, commit, 0, "160000"};
  submodules_[path] = url;
  seeded_ = true;
}

void FakeGitHub::removeFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  dropFile(path);
  seeded_ = true;
}

// A copy of the current bytes, seeded files included even before they are committed.
std::optional<std::string> FakeGitHub::file(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return *it->second.data;
}

std::map<std::string, std::string> FakeGitHub::files() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> out;
  for (const auto& [path, blob] : files_) out.emplace(path, *blob.data);
  return out;
}

// Not const: asking for the head commits what has been seeded so far.
std::string FakeGitHub::headCommit() {
  std::lock_guard lock(mutex_);
  settleSeed();
  return commits_.empty() ? "" : commits_.back().sha;
}

size_t FakeGitHub::commitCount() {
  std::lock_guard lock(mutex_);
  settleSeed();
  return commits_.size();
}

std::optional<std::string> FakeGitHub::treeSha(const std::string& dir) {
  std::lock_guard lock(mutex_);
  settleSeed();
  // When nothing was seeded, settleSeed returns at once, and the root's first id comes from here.
  settle();
  if (dir.empty()) return root_;
  auto parent = dirs_.find(parentOf(dir));
  if (!dirs_.count(dir) || parent == dirs_.end()) return std::nullopt;
  // A directory's id is held by its parent's entry, under the last part of its name. A path that
  // is a file gives nothing, since it is not in dirs_.
  return parent->second.at(baseName(dir)).sha;
}

std::string FakeGitHub::blobSha(std::string_view content) { return objectId("blob", content); }

std::string FakeGitHub::wrappedBase64(std::string_view content) {
  // Four characters for every three bytes begun. 100 bytes give 4 * 34 = 136 characters, broken
  // below into lines of 60, 60 and 16. EVP_EncodeBlock also writes a closing NUL, which lands on
  // the string's own terminator.
  std::string plain(4 * ((content.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(plain.data()),
                  reinterpret_cast<const unsigned char*>(content.data()), static_cast<int>(content.size()));
  std::string out;
  out.reserve(plain.size() + plain.size() / 60 + 1);
  // The last line ends in a line feed too, and empty content gives no line at all.
  for (size_t i = 0; i < plain.size(); i += 60) out.append(plain, i, 60).push_back('\n');
  return out;
}

// ---- injected answers ----------------------------------------------------------

void FakeGitHub::setOverride(Override hook) {
  std::lock_guard lock(mutex_);
  override_ = std::move(hook);
}

void FakeGitHub::forceReply(const std::string& method, int status, std::string body) {
  // Stays in force until the hook is replaced or cleared, unlike the queued answers, which are
  // used up. An empty `method` fits every request; for another method the request is handled as
  // usual.
  setOverride([method, status, body](const RecordedRequest& r) -> std::optional<Reply> {
    if (!method.empty() && r.method != method) return std::nullopt;
    return Reply::json(status, body);
  });
}

// A null hook tests false in injected(). Queued answers are not touched.
void FakeGitHub::clearOverride() { setOverride(nullptr); }

namespace {

/// GitHub's refusal once the hourly quota is spent, until `reset`.
Reply primaryLimit(int status, long long reset) {
  // Returned by handle() without passing finish(), so it carries its own counters: nothing
  // remaining, and the time the quota comes back.
  Reply reply = Reply::json(status, ojson{{"message", "API rate limit exceeded for user ID 1."},
                                          {"documentation_url",
                                           "https://docs.github.com/rest/overview/rate-limits-for-the-rest-api"},
                                          {"status", std::to_string(status)}}
                                        .dump());
  reply.headers.insert(reply.headers.end(), {{"x-ratelimit-limit", std::to_string(FakeGitHub::kRateLimit)},
                                             {"x-ratelimit-remaining", "0"},
                                             {"x-ratelimit-reset", std::to_string(reset)},
                                             {"x-ratelimit-used", std::to_string(FakeGitHub::kRateLimit)},
                                             {"x-ratelimit-resource", "core"}});
  return reply;
}

}  // namespace

void FakeGitHub::spendQuota(int remaining, int resetSeconds) {
  std::lock_guard lock(mutex_);
  // From here on finish() no longer renews the quota before it runs out. With `remaining` 0 the
  // next request is refused by handle(); with 2, two are counted first. The quota comes back when
  // resetAt_ is reached.
  spend_ = true;
  used_ = kRateLimit - remaining;
  resetAt_ = nowSeconds() + resetSeconds;
}

void FakeGitHub::rateLimitNext(int n, RateLimit kind, int status, int waitSeconds, const std::string& method) {
  std::lock_guard lock(mutex_);
  Reply reply;
  if (kind == RateLimit::Primary) {
    // The reset time is fixed now, when the answer is queued, not when it is sent.
    reply = primaryLimit(status, nowSeconds() + waitSeconds);
  } else {
    // The remaining kind gets no retry-after, so a client has to choose its own wait.
    const bool wait = kind == RateLimit::Secondary;
    reply = Reply::json(
        status,
        ojson{{"message",
               "You have exceeded a secondary rate limit. Please wait a few minutes before you try again. If you"
               " reach out to GitHub Support for help, please include the request ID 0000:0000:0000000:0000000:00000000."},
              {"documentation_url",
               "https://docs.github.com/free-pro-team@latest/rest/overview/"
               "rate-limits-for-the-rest-api#about-secondary-rate-limits"},
              {"status", std::to_string(status)}}
            .dump());
    // The hourly quota is not what ran out: the usual counters, and a wait
    // when GitHub names one (without it, the client is to wait a minute at least).
    if (wait) reply.headers.emplace_back("retry-after", std::to_string(waitSeconds));
    // Queued answers skip finish(), so the counters it would add are written here, as they would
    // stand after one more request.
    reply.headers.insert(reply.headers.end(), {{"x-ratelimit-limit", std::to_string(kRateLimit)},
                                               {"x-ratelimit-remaining", std::to_string(kRateLimit - used_ - 1)},
                                               {"x-ratelimit-reset", std::to_string(resetAt_)},
                                               {"x-ratelimit-used", std::to_string(used_ + 1)},
                                               {"x-ratelimit-resource", "core"}});
  }
  // Each copy answers one request, and an empty `method` takes whichever comes next.
  for (int i = 0; i < n; ++i) queued_.emplace_back(method, reply);
}

void FakeGitHub::failNext(int n, int status, const std::string& method) {
  std::lock_guard lock(mutex_);
  Reply reply = error(status, reasonText(status), "https://docs.github.com/rest");
  // These too go out without finish(), and so have no rate-limit headers.
  for (int i = 0; i < n; ++i) queued_.emplace_back(method, reply);
}

// Queues the refusal itself; the repository is not changed, and the request it answers is not
// looked at beyond its method.
void FakeGitHub::refuseNext(int n, Refusal why, const std::string& method) {
  std::lock_guard lock(mutex_);
  Reply reply;
  switch (why) {
    case Refusal::FineGrained:
      reply = error(403, "Resource not accessible by personal access token",
                    "https://docs.github.com/rest/repos/contents#create-or-update-file-contents");
      // GitHub names what the token would need.
      reply.headers.emplace_back("x-accepted-github-permissions", "contents=write");
      break;
    case Refusal::Sso:
      reply = error(403,
                    "Resource protected by organization SAML enforcement. You must grant your Personal Access token "
                    "access to this organization.",
                    "https://docs.github.com/articles/"
                    "authenticating-to-a-github-organization-with-saml-single-sign-on");
      reply.headers.emplace_back("X-GitHub-SSO", "required; url=https://github.com/orgs/" + options_.owner +
                                                     "/sso?authorization_request=AZSSOFAKE0123456789");
      break;
    case Refusal::BranchMoved: {
      // Without a commit there is no head to name, and forty zeros take its place. The expected id
      // is forty times "f", made up to differ from the head.
      std::string head = commits_.empty() ? std::string(40, '0') : commits_.back().sha;
      reply = error(409, "refs/heads/" + options_.defaultBranch + " is at " + head + " but expected " +
                             std::string(40, 'f'));
      break;
    }
    case Refusal::NoRepository:
      reply = error(404, "Not Found", "https://docs.github.com/rest/repos/repos#get-a-repository");
      break;
    case Refusal::TooLarge:
      reply = tooLarge(422, "https://docs.github.com/rest/repos/contents#create-or-update-file-contents");
      break;
  }
  for (int i = 0; i < n; ++i) queued_.emplace_back(method, reply);
}

std::optional<Reply> FakeGitHub::injected(const RecordedRequest& request) {
  Override hook;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called after it is released, so a hook can itself call methods
    // that lock mutex_, such as putFile.
    hook = override_;
  }
  if (hook) {
    if (auto forced = hook(request)) return forced;
  }
  std::lock_guard lock(mutex_);
  for (auto it = queued_.begin(); it != queued_.end(); ++it) {
    // An answer queued for another method keeps its place. With one for PUT queued before one for
    // GET, a GET takes the second and the first waits.
    if (!it->first.empty() && it->first != request.method) continue;
    Reply reply = std::move(it->second);
    queued_.erase(it);
    return reply;
  }
  return std::nullopt;
}

// ---- requests ------------------------------------------------------------------

Reply fakegithub::error(int status, const std::string& message, const std::string& docs) {
  // Written with its namespace, since a bare error here would find this function itself and
  // recurse without end.
  return jt::test::error(status, message, docs);
}

std::string fakegithub::isoTime(long long epochSeconds) { return jt::test::isoTime(epochSeconds); }

Reply FakeGitHub::handle(const RecordedRequest& request) {
  // Comes before the token is looked at, so an injected answer reaches requests that would
  // otherwise be refused. It is sent as it stands and is not counted against the quota.
  if (auto forced = injected(request)) return *forced;
  {
    std::lock_guard lock(mutex_);
    // The lock is given up at the end of this block, because the handlers that route() calls take
    // it themselves.
    if (spend_ && used_ >= kRateLimit && nowSeconds() < resetAt_) return primaryLimit(403, resetAt_);
  }
  return finish(request, route(request));
}

Reply FakeGitHub::route(const RecordedRequest& request) {
  auto auth = request.header("Authorization");
  // A wrong token is refused even where none is needed. Without one, reading a public repository
  // goes on below.
  if (auth && *auth != "Bearer " + options_.token && *auth != "token " + options_.token)
    return error(401, "Bad credentials", "https://docs.github.com/rest");
  if (!auth) {
    // GitHub does not admit that a private repository exists to a stranger.
    if (options_.privateRepo) return error(404, "Not Found");
    if (request.method != "GET") return error(401, "Requires authentication", "https://docs.github.com/rest");
  }

  std::string target = request.target.substr(0, request.target.find('?'));
  // GitHub Enterprise Server serves the same API below /api/v3.
  if (options_.enterprise) {
    if (!target.starts_with("/api/v3/")) return error(404, "Not Found", "https://docs.github.com/rest");
    // Removes "/api/v3" but keeps the slash after it, so the rest is parsed alike for both kinds
    // of server.
    target.erase(0, 7);
  }
  if (!target.starts_with("/repos/")) return error(404, "Not Found", "https://docs.github.com/rest");
  // "/repos/o/r/contents/a.md" gives the owner "o", the name "r" and the tail "/contents/a.md".
  // The tail keeps its slash, which the tests below count on.
  std::string rest = target.substr(7);
  size_t slash1 = rest.find('/');
  std::string owner = rest.substr(0, slash1);
  std::string repo, tail;
  if (slash1 != std::string::npos) {
    size_t slash2 = rest.find('/', slash1 + 1);
    repo = rest.substr(slash1 + 1, slash2 == std::string::npos ? std::string::npos : slash2 - slash1 - 1);
    if (slash2 != std::string::npos) tail = rest.substr(slash2);
  }
  // Owner and repository names are not case-sensitive on GitHub.
  if (lower(owner) != lower(options_.owner) || lower(repo) != lower(options_.repo))
    return error(404, "Not Found", "https://docs.github.com/rest");

  bool gone;
  {
    std::lock_guard lock(mutex_);
    gone = gone_;
  }
  // Same answer as for an unknown name, and given before the tail is looked at.
  if (gone) return error(404, "Not Found", "https://docs.github.com/rest");
  if (tail.empty() || tail == "/") {
    if (request.method != "GET") return error(404, "Not Found", "https://docs.github.com/rest");
    return getRepository();
  }
  if (tail == "/contents" || tail.starts_with("/contents/")) {
    // Unescaped before the outer slashes are stripped, so encoded ones go as well. "/contents" and
    // "/contents/" both come out as the empty path, the root.
    std::string path = unescape(tail.substr(9));
    while (path.starts_with("/")) path.erase(0, 1);
    while (path.ends_with("/")) path.pop_back();
    if (request.method == "GET") return getPath(path, request);
    if (request.method == "PUT") return putPath(path, request.body);
    if (request.method == "DELETE") return deletePath(path, request.body);
    return error(404, "Not Found");
  }
  if (tail.starts_with("/git/trees/") && tail.size() > 11 && request.method == "GET")
    return getTree(unescape(tail.substr(11)), request);
  if (request.method == "GET" && tail.starts_with("/commits/") && tail.size() > 9)
    return getCommit(unescape(tail.substr(9)), request);
  if (request.method == "GET" && tail.starts_with("/compare/") && tail.size() > 9)
    return getCompare(unescape(tail.substr(9)), request);
  if (request.method == "GET" && tail.starts_with("/branches/") && tail.size() > 10)
    return getBranch(unescape(tail.substr(10)));
  if (tail.starts_with("/git/blobs/") && tail.size() > 11 && request.method == "GET")
    return getBlob(unescape(tail.substr(11)), request);
  for (std::string kind : {"tarball", "zipball"}) {
    if (request.method == "GET" && (tail == "/" + kind || tail.starts_with("/" + kind + "/")))
      return getArchive(kind, unescape(tail.substr(std::min(tail.size(), kind.size() + 2))));
  }
  return error(404, "Not Found", "https://docs.github.com/rest");
}

Reply FakeGitHub::finish(const RecordedRequest& request, Reply reply) {
  // A handler that has sent its own tag, such as a raw file with its blob id, keeps it. Other
  // successful answers get a weak one made from the bytes of the body.
  if (reply.status >= 200 && reply.status < 300 && !hasHeader(reply, "ETag")) {
    reply.headers.emplace_back("ETag", "W/\"" + sha256Hex(reply.content()) + "\"");
  }
  // A conditional request that matches costs no quota and carries no body.
  bool notModified = false;
  if (request.method == "GET" && reply.status == 200) {
    auto match = request.header("If-None-Match");
    std::string etag = headerOf(reply, "ETag");
    if (match && etagMatches(*match, etag)) {
      // Starts from an empty reply, so that neither the body nor a shared one is left behind.
      reply = Reply{};
      reply.status = 304;
      reply.headers = {{"ETag", etag}};
      notModified = true;
    }
  }
  std::lock_guard lock(mutex_);
  // The fake never spends its quota by itself: a window about to run out
  // starts anew. rateLimitNext() makes it run out.
  long long now = nowSeconds();
  // A window ends when its time is up, or one request short of the limit unless spendQuota was
  // called, so a long test run does not run dry by accident.
  if (now >= resetAt_ || (!spend_ && used_ + 1 >= kRateLimit)) {
    used_ = 0;
    resetAt_ = now + 3600;
  }
  // Counted before the headers are written, so the numbers sent include this request.
  if (!notModified) ++used_;
  reply.headers.insert(reply.headers.end(), {{"x-ratelimit-limit", std::to_string(kRateLimit)},
                                             {"x-ratelimit-remaining", std::to_string(kRateLimit - used_)},
                                             {"x-ratelimit-reset", std::to_string(resetAt_)},
                                             {"x-ratelimit-used", std::to_string(used_)},
                                             {"x-ratelimit-resource", "core"}});
  return reply;
}

namespace {

/// One item of a contents answer; `repoBase` is "<origin>/repos/<owner>/<repo>".
ojson contentsEntry(const std::string& repoBase, const std::string& branch, const std::string& path,
                    const std::string& sha, size_t size, bool dir) {
  // Looks for "/repos/" instead of cutting a fixed length, as the origin varies and an enterprise
  // server has /api/v3 before it.
  std::string repoPath = repoBase.substr(repoBase.find("/repos/") + 6);  // "/owner/repo"
  std::string url = repoBase + "/contents/" + escapePath(path) + "?ref=" + escapePath(branch);
  std::string git = repoBase + (dir ? "/git/trees/" : "/git/blobs/") + sha;
  std::string html =
      "https://github.com" + repoPath + (dir ? "/tree/" : "/blob/") + escapePath(branch) + "/" + escapePath(path);
  // A default-made ojson is null, which is what a directory has for its download address.
  ojson download = dir ? ojson() : ojson("https://raw.githubusercontent.com" + repoPath + "/" + escapePath(branch) +
                                         "/" + escapePath(path));
  return ojson{{"name", baseName(path)},
               {"path", path},
               {"sha", sha},
               {"size", size},
               {"url", url},
               {"html_url", html},
               {"git_url", git},
               {"download_url", download},
               {"type", dir ? "dir" : "file"},
               {"_links", {{"self", url}, {"git", git}, {"html", html}}}};
}

/// Moves "_links" to the end, where GitHub puts it.
void linksLast(ojson& body) {
  // ordered_json keeps members in the order they were added. Erasing "_links" and adding it again
  // therefore puts it behind those added after contentsEntry, and the copy is needed because erase
  // destroys the value.
  ojson links = body["_links"];
  body.erase("_links");
  body["_links"] = links;
}

}  // namespace

// Sorts a ref into three kinds: an empty string for the current state, by branch name or head id;
// "older" for an earlier commit's id; "unknown" for the rest. Expects mutex_ held and seeded files
// committed, or the new head's id would not be known.
std::string FakeGitHub::ownRef(const std::string& ref) const {
  if (ref == options_.defaultBranch || (!commits_.empty() && ref == commits_.back().sha)) return "";
  for (const Commit& c : commits_)
    if (c.sha == ref) return "older";
  return "unknown";
}

Reply FakeGitHub::getRepository() {
  std::lock_guard lock(mutex_);
  settleSeed();
  // Reported in KB rounded up: 1 byte and 1024 bytes both give 1, and 1025 bytes give 2.
  size_t bytes = 0;
  for (const auto& [path, blob] : files_) bytes += blob.data->size();
  std::string base = repoBase();
  std::string html = "https://github.com/" + options_.owner + "/" + options_.repo;
  std::string created = isoTime(1700000000);
  std::string pushed = commits_.empty() ? created : isoTime(commits_.back().time);
  ojson body = {
      {"id", 1},
      {"node_id", "R_fake"},
      {"name", options_.repo},
      {"full_name", options_.owner + "/" + options_.repo},
      {"private", options_.privateRepo},
      {"owner",
       {{"login", options_.owner},
        {"id", 1},
        {"node_id", "U_fake"},
        {"url", origin() + "/users/" + options_.owner},
        {"html_url", "https://github.com/" + options_.owner},
        {"type", "User"},
        {"site_admin", false}}},
      {"html_url", html},
      {"description", nullptr},
      {"fork", false},
      {"url", base},
      {"contents_url", base + "/contents/{+path}"},
      {"trees_url", base + "/git/trees{/sha}"},
      {"created_at", created},
      {"updated_at", pushed},
      {"pushed_at", pushed},
      {"size", (bytes + 1023) / 1024},  // in KB
      {"default_branch", options_.defaultBranch},
      {"visibility", options_.privateRepo ? "private" : "public"},
      {"archived", false},
      {"disabled", false},
      {"permissions", {{"admin", true}, {"maintain", true}, {"push", true}, {"triage", true}, {"pull", true}}}};
  return Reply::json(200, body.dump());
}

Reply FakeGitHub::getPath(const std::string& path, const RecordedRequest& request) {
  auto query = parseQuery(request.target);
  Accepted accepted = acceptedMedia(request);
  std::lock_guard lock(mutex_);
  settleSeed();
  settle();
  // A "ref" without a value, or with an empty one, means the default branch, as if it were left
  // out.
  if (auto ref = query.find("ref"); ref != query.end() && ref->second && !ref->second->empty()) {
    std::string kind = ownRef(*ref->second);
    // Only the current files are kept: an older commit cannot be served, and
    // must not look like a missing one.
    if (kind == "older") return error(500, "the fake GitHub keeps no files of older commits");
    if (kind == "unknown") return error(404, "No commit found for the ref " + *ref->second);
  }
  // An empty repository gives 404 here, while getTree and getBlob answer 409.
  if (commits_.empty()) return error(404, "This repository is empty.");
  const std::string& branch = options_.defaultBranch;
  // A copy, because getSpecial replaces it with the target when `path` is a link to a plain file.
  std::string served = path;
  if (auto special = getSpecial(served)) return *special;

  if (auto f = files_.find(served); !served.empty() && f != files_.end()) {
    // Hides the parameter on purpose of the answer: name and addresses below are those of the file
    // served, not of the link asked for.
    const std::string& path = served;
    const Blob& blob = f->second;
    size_t size = blob.data->size();
    if (options_.limits && size > kFileLimit) return tooLarge(403, kContentsDocs);
    if (accepted.media == Media::Raw) {
      Reply reply;
      reply.headers = {{"Content-Type", accepted.rawType + "; charset=utf-8"}, {"ETag", "\"" + blob.sha + "\""}};
      // Shares the stored bytes instead of copying them. The pointer keeps them alive even if the
      // file is replaced while the answer is being sent.
      reply.sharedBody = blob.data;
      return reply;
    }
    ojson body = contentsEntry(repoBase(), branch, path, blob.sha, size, false);
    // Over 1 MB the JSON answer describes the file without its bytes.
    bool inline_ = size <= kInlineLimit;
    // A file past the inline limit has an empty "content" and the encoding "none"; a client has to
    // ask for the raw form to get its bytes.
    body["content"] = inline_ ? wrappedBase64(*blob.data) : std::string();
    body["encoding"] = inline_ ? "base64" : "none";
    linksLast(body);
    return Reply::json(200, body.dump());
  }

  auto d = dirs_.find(path);
  if (d == dirs_.end()) return error(404, "Not Found");
  // settle() has run above, so this id is up to date and trees_ holds it.
  std::string sha = path.empty() ? root_ : dirs_.at(parentOf(path)).at(baseName(path)).sha;
  ojson list = ojson::array();
  for (const TreeItem& item : trees_.at(sha)) {
    // The list just ends at the limit, with no sign in the answer that entries are missing;
    // getTree is the one that reports a cut.
    if (options_.limits && list.size() >= kListingLimit) break;
    std::string itemPath = path.empty() ? item.name : path + "/" + item.name;
    ojson entry = contentsEntry(repoBase(), branch, itemPath, item.sha, item.tree ? 0 : item.size, item.tree);
    // A link says so; a submodule is a "file" here, as GitHub keeps it for
    // backwards compatibility, without an address to download.
    if (item.mode == "120000") entry["type"] = "symlink";
    if (item.mode == "160000") {
      entry["size"] = 0;
      entry["git_url"] = entry["html_url"] = entry["download_url"] = nullptr;
      entry["_links"]["git"] = entry["_links"]["html"] = nullptr;
    }
    list.push_back(std::move(entry));
  }
  // The raw type has no meaning for a directory, which then gets the plain list.
  if (accepted.media != Media::Object) return Reply::json(200, list.dump());
  // The object media type wraps a listing in the directory's own entry.
  ojson body = contentsEntry(repoBase(), branch, path, sha, 0, true);
  body["entries"] = list;
  linksLast(body);
  return Reply::json(200, body.dump());
}

namespace {

/// Where the link at `path` to `target` leads inside the repository; nothing
/// when it leaves it.
std::optional<std::string> linkTarget(const std::string& path, const std::string& target) {
  // An absolute target leads out of the repository. Otherwise the link's own directory and the
  // target are walked as one path: the link "a/b/l.md" with the target "../x.md" gives "a", "b",
  // then drops "b" and adds "x.md", so "a/x.md".
  if (target.empty() || target.starts_with("/")) return std::nullopt;
  std::vector<std::string> parts;
  std::string dir = parentOf(path);
  for (const std::string& whole : {dir, target}) {
    size_t pos = 0;
    while (pos <= whole.size() && !whole.empty()) {
      size_t slash = whole.find('/', pos);
      if (slash == std::string::npos) slash = whole.size();
      std::string part = whole.substr(pos, slash - pos);
      pos = slash + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // One step above the repository's root, so the target lies outside.
        if (parts.empty()) return std::nullopt;
        parts.pop_back();
      } else {
        parts.push_back(part);
      }
    }
  }
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

}  // namespace

// A link to a file of the repository is answered as that file (`path`
// becomes the file's); any other link, and a submodule, by an object that
// describes it, whatever the media type.
std::optional<Reply> FakeGitHub::getSpecial(std::string& path) {
  const std::string& branch = options_.defaultBranch;
  // Submodules are looked up first; they are not in files_, so the search below would not find
  // them.
  if (auto sub = submodules_.find(path); sub != submodules_.end()) {
    ojson body = contentsEntry(repoBase(), branch, path, dirs_.at(parentOf(path)).at(baseName(path)).sha, 0, false);
    body["type"] = "submodule";
    body["submodule_git_url"] = sub->second;
    // Not hosted here: no git or web address of its own.
    body["git_url"] = body["html_url"] = body["download_url"] = nullptr;
    body["_links"]["git"] = body["_links"]["html"] = nullptr;
    linksLast(body);
    return Reply::json(200, body.dump());
  }
  auto f = files_.find(path);
  if (f == files_.end() || f->second.mode != "120000") return std::nullopt;
  std::optional<std::string> to = linkTarget(path, *f->second.data);
  // The target must be a file of mode 100644, so a link that leads to another link is described
  // and not followed further.
  if (auto t = to ? files_.find(*to) : files_.end(); t != files_.end() && t->second.mode == "100644") {
    // Nothing returned with `path` changed tells getPath to go on and serve the target.
    path = *to;
    return std::nullopt;
  }
  ojson body = contentsEntry(repoBase(), branch, path, f->second.sha, f->second.data->size(), false);
  body["type"] = "symlink";
  body["target"] = *f->second.data;
  linksLast(body);
  return Reply::json(200, body.dump());
}

namespace {

/// What a write request carries; parsed before the repository is locked, as a
/// large upload takes a while to decode.
struct WriteRequest {
  std::string message;
  // Left unset for a delete, which is parsed without content.
  std::optional<std::string> content;
  // Empty when the request has none or it is not a string; the handlers decide whether that is an
  // error.
  std::string sha;
  // Empty means the default branch.
  std::string branch;
};

std::variant<WriteRequest, Reply> parseWrite(const std::string& body, bool withContent, bool limits) {
  // The "content" string is cut out and the rest parsed as usual; a string
  // with escapes in it is left to the parser.
  std::string_view encoded;
  std::string rest;
  std::optional<std::pair<size_t, size_t>> span;
  if (withContent) span = findPlainStringMember(body, "content");
  if (span) {
    // A view into `body`, quotes left off, so a large upload is not copied before it is decoded.
    // For {"content":"YQ=="} the span is 11 to 17: four characters from 12, and `rest` becomes
    // {"content":""}.
    encoded = std::string_view(body).substr(span->first + 1, span->second - span->first - 2);
    rest = body.substr(0, span->first) + "\"\"" + body.substr(span->second);
  }
  // The third argument turns exceptions off, so bad JSON comes back as a discarded value and is
  // answered with 400.
  ojson request = ojson::parse(span ? rest : body, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return error(400, "Problems parsing JSON");
  WriteRequest out;
  if (!request.contains("message") || !request["message"].is_string())
    return error(422, "Invalid request.\n\n\"message\" wasn't supplied.");
  out.message = request["message"].get<std::string>();
  if (withContent) {
    if (!request.contains("content") || !request["content"].is_string())
      return error(422, "Invalid request.\n\n\"content\" wasn't supplied.");
    // The string was escaped or otherwise not found by the quick search. The view points into
    // `request`, which lives until the function returns.
    if (!span) encoded = request["content"].get_ref<const std::string&>();
    // The size is known before a byte is decoded, so an upload over the limit is refused without
    // making room for it.
    std::optional<size_t> size = base64Size(encoded);
    if (!size) return error(422, "content is not valid Base64");
    if (limits && *size > FakeGitHub::kFileLimit)
      return tooLarge(422, "https://docs.github.com/rest/repos/contents#create-or-update-file-contents");
    out.content = decodeBase64(encoded, *size);
  }
  if (request.contains("sha") && request["sha"].is_string()) out.sha = request["sha"].get<std::string>();
  if (request.contains("branch") && request["branch"].is_string()) out.branch = request["branch"].get<std::string>();
  return out;
}

// Takes `c` as auto, so a commit is accepted by its members and its type need not be named here.
// The first commit, having no parent, gets an empty "parents" list.
ojson commitJson(const std::string& repoBase, const std::string& html, const auto& c) {
  ojson who = {{"name", "jt fake"}, {"email", "fake@example.com"}, {"date", isoTime(c.time)}};
  ojson parents = ojson::array();
  if (!c.parent.empty())
    parents.push_back(
        {{"url", repoBase + "/git/commits/" + c.parent}, {"html_url", html + "/commit/" + c.parent}, {"sha", c.parent}});
  return ojson{{"sha", c.sha},
               {"node_id", "C_fake"},
               {"url", repoBase + "/git/commits/" + c.sha},
               {"html_url", html + "/commit/" + c.sha},
               {"author", who},
               {"committer", who},
               {"tree", {{"sha", c.tree}, {"url", repoBase + "/git/trees/" + c.tree}}},
               {"message", c.message},
               {"parents", parents},
               {"verification", {{"verified", false}, {"reason", "unsigned"}, {"signature", nullptr}, {"payload", nullptr}}}};
}

}  // namespace

Reply FakeGitHub::putPath(const std::string& path, const std::string& body) {
  // Before the lock, so other requests are not held up while a large upload is decoded.
  auto parsed = parseWrite(body, true, options_.limits);
  if (auto* failure = std::get_if<Reply>(&parsed)) return *failure;
  WriteRequest& request = std::get<WriteRequest>(parsed);
  if (path.empty()) return error(422, "Invalid request.\n\n\"path\" wasn't supplied.");
  if (!request.branch.empty() && request.branch != options_.defaultBranch)
    return error(404, "Branch " + request.branch + " not found");

  std::lock_guard lock(mutex_);
  // Commits what was seeded first, so it is not mixed into the commit made below.
  settleSeed();
  if (auto conflict = conflictFor(path)) return error(422, "Invalid request.\n\n" + *conflict + ".");
  auto it = files_.find(path);
  bool exists = it != files_.end();
  if (exists) {
    // Replacing a file needs the id of the version it replaces. None gives 422, and one that is no
    // longer current gives 409, so a change made meanwhile is not overwritten. For a new file an
    // id sent along is ignored.
    if (request.sha.empty()) return error(422, "Invalid request.\n\n\"sha\" wasn't supplied.");
    if (request.sha != it->second.sha) return error(409, path + " does not match " + request.sha);
  }
  // Read before the next line moves the content away.
  size_t size = request.content->size();
  setFile(path, std::move(*request.content));
  const Commit& c = commit(request.message);
  std::string html = "https://github.com/" + options_.owner + "/" + options_.repo;
  ojson answer = {{"content", contentsEntry(repoBase(), options_.defaultBranch, path, files_.at(path).sha, size, false)},
                  {"commit", commitJson(repoBase(), html, c)}};
  // 201 for a new file, 200 for a replaced one.
  return Reply::json(exists ? 200 : 201, answer.dump());
}

Reply FakeGitHub::deletePath(const std::string& path, const std::string& body) {
  {
    std::lock_guard lock(mutex_);
    settleSeed();
    // Comes before the body is parsed, so a missing file is answered with 404 even when the body
    // has errors of its own.
    if (!files_.count(path)) return error(404, "Not Found");
  }
  auto parsed = parseWrite(body, false, options_.limits);
  if (auto* failure = std::get_if<Reply>(&parsed)) return *failure;
  WriteRequest& request = std::get<WriteRequest>(parsed);
  if (request.sha.empty()) return error(422, "Invalid request.\n\n\"sha\" wasn't supplied.");
  if (!request.branch.empty() && request.branch != options_.defaultBranch)
    return error(404, "Branch " + request.branch + " not found");

  std::lock_guard lock(mutex_);
  // Looked up again, as the lock was released for parsing and the file may have changed or gone
  // since.
  auto it = files_.find(path);
  if (it == files_.end()) return error(404, "Not Found");
  if (request.sha != it->second.sha) return error(409, path + " does not match " + request.sha);
  dropFile(path);
  const Commit& c = commit(request.message);
  std::string html = "https://github.com/" + options_.owner + "/" + options_.repo;
  ojson answer = {{"content", nullptr}, {"commit", commitJson(repoBase(), html, c)}};
  return Reply::json(200, answer.dump());
}

Reply FakeGitHub::getTree(const std::string& treeish, const RecordedRequest& request) {
  const std::string docs = "https://docs.github.com/rest/git/trees#get-a-tree";
  auto query = parseQuery(request.target);
  // Any value turns recursion on, "0" and "false" included; an empty one does not.
  auto rec = query.find("recursive");
  bool recursive = rec != query.end() && rec->second && !rec->second->empty();

  std::lock_guard lock(mutex_);
  settleSeed();
  settle();
  if (commits_.empty()) return error(409, "Git Repository is empty.", docs);
  // A branch name, a tree id (the root's or any sub-tree's, old ones too) or
  // a commit id. No other names: "HEAD" is a branch only if one is so named.
  std::string sha;
  // The branch name is tried first, then tree ids, then commit ids. A commit stands for its root
  // tree, and trees_ keeps old ones, so an earlier commit's listing can still be served.
  if (treeish == options_.defaultBranch) {
    sha = commits_.back().tree;
  } else if (trees_.count(treeish)) {
    sha = treeish;
  } else {
    if (auto c = allCommits_.find(treeish); c != allCommits_.end()) sha = c->second.tree;
  }
  if (sha.empty()) return error(404, "Not Found", docs);

  // With limits off, the cap is too high to be reached, unless truncateTreeAfter sets a lower one.
  size_t cap = options_.limits ? kTreeLimit : SIZE_MAX;
  if (options_.truncateTreeAfter > 0) cap = std::min(cap, options_.truncateTreeAfter);
  ojson list = ojson::array();
  bool truncated = false;
  // Depth first, a sub-tree right before its contents, as git ls-tree -r -t.
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& tree,
                                                                         const std::string& prefix) {
    for (const TreeItem& item : trees_.at(tree)) {
      // Tested before an entry is added: with a cap of 2, two entries are a complete answer, and a
      // third one sets `truncated`.
      if (list.size() >= cap) {
        truncated = true;
        return;
      }
      // A submodule is a commit of another repository: no size, no address here.
      const bool commit = item.mode == "160000";
      ojson entry = {{"path", prefix + item.name},
                     {"mode", item.tree ? "040000" : item.mode},
                     {"type", item.tree ? "tree" : commit ? "commit" : "blob"},
                     {"sha", item.sha}};
      if (!item.tree && !commit) entry["size"] = item.size;
      if (!commit) entry["url"] = repoBase() + (item.tree ? "/git/trees/" : "/git/blobs/") + item.sha;
      list.push_back(std::move(entry));
      if (item.tree && recursive) walk(item.sha, prefix + item.name + "/");
      // Lets the outer levels stop too once a sub-tree has hit the cap.
      if (truncated) return;
    }
  };
  walk(sha, "");
  ojson body = {{"sha", sha}, {"url", repoBase() + "/git/trees/" + sha}, {"tree", list}, {"truncated", truncated}};
  return Reply::json(200, body.dump());
}

// "Get a blob": the raw bytes with the raw media type, else JSON with the
// content in base64; 404 for an id the repository never held.
Reply FakeGitHub::getBlob(const std::string& sha, const RecordedRequest& request) {
  const std::string docs = "https://docs.github.com/rest/git/blobs#get-a-blob";
  Accepted accepted = acceptedMedia(request);
  std::lock_guard lock(mutex_);
  settleSeed();
  settle();
  if (commits_.empty()) return error(409, "Git Repository is empty.", docs);
  // Ids are stored in lower case, so one asked for in capitals is found as well.
  auto it = blobs_.find(lower(sha));
  if (it == blobs_.end()) return error(404, "Not Found", docs);
  const std::string& data = *it->second;
  if (options_.limits && data.size() > kFileLimit) return tooLarge(403, docs);
  if (accepted.media == Media::Raw) {
    Reply reply;
    reply.headers = {{"Content-Type", accepted.rawType + "; charset=utf-8"}, {"ETag", "\"" + it->first + "\""}};
    reply.sharedBody = it->second;
    return reply;
  }
  ojson body = {{"sha", it->first},
                {"node_id", "B_" + it->first.substr(0, 16)},
                {"size", data.size()},
                {"url", repoBase() + "/git/blobs/" + it->first},
                {"content", wrappedBase64(data)},
                {"encoding", "base64"}};
  return Reply::json(200, body.dump());
}

// ---- archives -------------------------------------------------------------------

void FakeGitHub::exportIgnore(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Naming a folder leaves out everything below it, as the archive's walk does not enter it. This
  // and the settings below affect archives alone: no commit is made, and the files API does not
  // change.
  exportIgnored_.insert(path);
}

void FakeGitHub::exportSubst(const std::string& path) {
  std::lock_guard lock(mutex_);
  exportSubst_.insert(path);
}

void FakeGitHub::lfsObject(const std::string& path, std::string object) {
  std::lock_guard lock(mutex_);
  // The archive carries `object` in place of the file's own bytes, while the contents and blob
  // answers go on giving what is stored.
  lfsObjects_[path] = std::move(object);
}

void FakeGitHub::archiveDuplicate(const std::string& path, std::string bytes) {
  std::lock_guard lock(mutex_);
  // Adds a second entry of the same name right behind the first, with these bytes.
  duplicates_[path] = std::move(bytes);
}

Reply FakeGitHub::getArchive(const std::string& kind, const std::string& ref) {
  const std::string docs = "https://docs.github.com/rest/repos/contents#download-a-repository-archive-" +
                           std::string(kind == "tarball" ? "tar" : "zip");
  std::lock_guard lock(mutex_);
  settleSeed();
  // The ref is the default branch (also when left out) or the head commit;
  // the fake keeps no older files.
  if (!ref.empty() && ownRef(ref) != "") return error(404, "Not Found", docs);
  // The Location names the branch in full, as "refs/heads/<branch>", or repeats the head's id if
  // that was asked for.
  std::string named = ref.empty() || ref == options_.defaultBranch ? "refs/heads/" + options_.defaultBranch : ref;
  unsigned char raw[16];
  RAND_bytes(raw, sizeof raw);
  // Sixteen random bytes as 32 hex digits; the counter behind them keeps two tokens from being
  // equal.
  std::string token = "A" + hexLower(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw)) +
                      std::to_string(++tokenCount_);
  // The time at which the token runs out, which handleCodeload compares with its own clock
  // reading.
  archiveTokens_[token] = nowSeconds() + tokenSeconds_;
  std::string origin = options_.codeloadOrigin.empty() ? codeload_->origin() : options_.codeloadOrigin;
  Reply reply;
  reply.status = 302;
  reply.headers = {{"Content-Type", "text/html;charset=utf-8"},
                   {"Location", origin + "/" + options_.owner + "/" + options_.repo + "/legacy." +
                                    (kind == "tarball" ? "tar.gz" : "zip") + "/" + named + "?token=" + token}};
  return reply;
}

namespace {

/// The archive in memory, written through libarchive as git archive lays it out.
struct ArchiveWriter {
  archive* a = archive_write_new();
  std::string out;
  explicit ArchiveWriter(bool zip) {
    if (zip) {
      archive_write_set_format_zip(a);
    } else {
      archive_write_set_format_pax_restricted(a);
      archive_write_add_filter_gzip(a);
    }
    // Hands `this` to libarchive as the callback's data, so a writer must not be copied or moved
    // once it is made.
    archive_write_open(
        a, this, nullptr,
        [](archive*, void* self, const void* data, size_t n) -> la_ssize_t {
          static_cast<ArchiveWriter*>(self)->out.append(static_cast<const char*>(data), n);
          // Reporting the full count tells libarchive that the whole block was taken.
          return static_cast<la_ssize_t>(n);
        },
        nullptr);
  }
  // Frees the archive while `out` still exists, as members are destroyed after this body has run.
  ~ArchiveWriter() { archive_write_free(a); }
  // A null `bytes` makes a directory, while a pointer to an empty string makes an empty file.
  void add(const std::string& path, const std::string* bytes) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, path.c_str());
    archive_entry_set_filetype(e, bytes ? AE_IFREG : AE_IFDIR);
    archive_entry_set_perm(e, bytes ? 0644 : 0755);
    archive_entry_set_mtime(e, 1700000000, 0);
    // Set before the header is written, because the header states how many bytes of data follow.
    archive_entry_set_size(e, bytes ? static_cast<la_int64_t>(bytes->size()) : 0);
    archive_write_header(a, e);
    if (bytes && !bytes->empty()) archive_write_data(a, bytes->data(), bytes->size());
    archive_entry_free(e);
  }
  void addLink(const std::string& path, const std::string& target) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, path.c_str());
    archive_entry_set_filetype(e, AE_IFLNK);
    archive_entry_set_perm(e, 0777);
    archive_entry_set_mtime(e, 1700000000, 0);
    archive_entry_set_symlink(e, target.c_str());
    archive_write_header(a, e);
    archive_entry_free(e);
  }
  std::string finish() {
    // Closing writes out what is still buffered and the archive's end, so `out` is complete only
    // after it. The result is moved out, so this is called once, last.
    archive_write_close(a);
    return std::move(out);
  }
};

}  // namespace

Reply FakeGitHub::handleCodeload(const RecordedRequest& request) {
  // Runs on the second server and does not pass through handle(): injected answers, the
  // Authorization header and the quota play no part. The token is what admits a request.
  auto query = parseQuery(request.target);
  std::string target = request.target.substr(0, request.target.find('?'));
  std::string prefix = "/" + options_.owner + "/" + options_.repo + "/legacy.";
  bool zip = target.starts_with(prefix + "zip/");
  if (request.method != "GET" || !(zip || target.starts_with(prefix + "tar.gz/"))) return Reply::text(404, "404: Not Found");
  std::lock_guard lock(mutex_);
  auto token = query.find("token");
  auto known = token == query.end() || !token->second ? archiveTokens_.end() : archiveTokens_.find(*token->second);
  // An unknown or expired token finds nothing, as if the repository did not exist.
  if (known == archiveTokens_.end() || known->second < nowSeconds()) return Reply::text(404, "404: Not Found");
  settleSeed();
  settle();
  // An empty repository has no commit to archive.
  if (commits_.empty()) return Reply::text(404, "404: Not Found");
  // The head at the time of the download is what gets packed, even if it has moved since the
  // redirect was given out.
  const Commit& head = commits_.back();
  // The archive's contents sit in one folder, such as "o-r-" and the first seven digits of the
  // head's id.
  std::string top = options_.owner + "-" + options_.repo + "-" + head.sha.substr(0, 7) + "/";
  ArchiveWriter writer(zip);
  writer.add(top, nullptr);
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& tree,
                                                                         const std::string& prefix) {
    for (const TreeItem& item : trees_.at(tree)) {
      std::string path = prefix + item.name;
      // Tested before the kind of entry, so files, links, submodules and whole folders can be left
      // out alike.
      if (exportIgnored_.count(path)) continue;
      if (item.tree) {
        writer.add(top + path + "/", nullptr);
        walk(item.sha, path + "/");
        continue;
      }
      // git archive writes a submodule as an empty folder, a link as a link.
      if (item.mode == "160000") {
        writer.add(top + path + "/", nullptr);
        continue;
      }
      if (item.mode == "120000") {
        writer.addLink(top + path, *files_.at(path).data);
        continue;
      }
      // A copy, as the replacements below must not alter the stored file.
      std::string bytes = *files_.at(path).data;
      if (auto lfs = lfsObjects_.find(path); lfs != lfsObjects_.end()) bytes = lfs->second;
      if (exportSubst_.count(path)) {
        // The placeholder is 11 characters long and gives way to the 40-digit id. The search goes
        // on from the same place, which cannot loop, since the id holds no "$".
        for (size_t at = bytes.find("$Format:%H$"); at != std::string::npos; at = bytes.find("$Format:%H$", at))
          bytes.replace(at, 11, head.sha);
      }
      writer.add(top + path, &bytes);
      if (auto twice = duplicates_.find(path); twice != duplicates_.end()) writer.add(top + path, &twice->second);
    }
  };
  walk(head.tree, "");
  Reply reply;
  std::string file = options_.owner + "-" + options_.repo + "-" + head.sha.substr(0, 7) + (zip ? ".zip" : ".tar.gz");
  // The tag is the head's id, so it stays the same for both formats and changes with the next
  // commit.
  reply.headers = {{"Content-Type", zip ? "application/zip" : "application/x-gzip"},
                   {"Content-Disposition", "attachment; filename=" + file},
                   {"ETag", "\"" + head.sha + "\""}};
  reply.body = writer.finish();
  return reply;
}

}  // namespace jt::test
