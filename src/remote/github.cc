#include "remote/github.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "config/config.h"
#include "notes/names.h"
#include "remote/http.h"
#include "support/digest.h"
#include "support/escape.h"
#include "support/files.h"
#include "support/secrets.h"
#include "support/text.h"

namespace jt {
namespace {

using nlohmann::json;

// Only what the contents endpoints need; no Accept or API-version header, so
// the service answers with its default media type.
HttpRequest ghRequest(std::string method, std::string url, std::optional<std::string> body = std::nullopt) {
  HttpRequest request{std::move(method), std::move(url), {}, std::move(body)};
  request.headers.emplace_back("Authorization", "Bearer " + config.token);
  if (request.method == "PUT" || request.method == "DELETE")
    request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("User-Agent", "jt-cli");
  return request;
}

// The first JSON value of a body; whatever follows it is not looked at.
std::optional<json> firstJsonValue(std::string_view body) {
  std::istringstream in{std::string(body)};
  json value;
  try {
    in >> value;
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return value;
}

// A string member of an object, matched exactly, else without regard to ASCII
// letter case; empty when absent or not a string.
std::string member(const json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto it = object.find(std::string(name));
  if (it == object.end()) {
    for (auto m = object.begin(); m != object.end(); ++m) {
      if (asciiLower(m.key()) == asciiLower(name)) {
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

// "HTTP 403 Forbidden: <GitHub's message>", or the transport error.
std::string failure(const HttpResponse& response) {
  std::string text = describe(response);
  if (response.ok) {
    std::string message = bodyMember(response.body, "message");
    if (!message.empty()) text += ": " + escapeForTerminal(scrub(message));
  }
  return scrub(text);
}

std::string localTimestamp() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

struct Lookup {
  HttpResponse response;
  bool found = false;  ///< answered 200
  std::string sha;
};

Lookup lookUp(const std::string& url) {
  Lookup result;
  result.response = httpSend(ghRequest("GET", url));
  if (result.response.ok && result.response.status == 200) {
    result.found = true;
    result.sha = bodyMember(result.response.body, "sha");
  }
  return result;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not
// start one (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8Length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t left = s.size() - i;
  auto cont = [&](size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char d = byte(i + 1);
    if (c == 0xE0 && d < 0xA0) return 0;
    if (c == 0xED && d > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char d = byte(i + 1);
    if (c == 0xF0 && d < 0x90) return 0;
    if (c == 0xF4 && d > 0x8F) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

std::string ghURL(std::string_view name) { return config.api + "/" + percentEncodeSegment(name); }

std::string jsonString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = utf8Length(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n > 1) {
      std::string_view ch = s.substr(i, n);
      if (ch == "\xE2\x80\xA8")
        out += "\\u2028";
      else if (ch == "\xE2\x80\xA9")
        out += "\\u2029";
      else
        out += ch;
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string ghUpdateBody(std::string_view content, std::string_view message, std::string_view sha) {
  std::string body = "{\"content\":" + jsonString(content) + ",\"message\":" + jsonString(message);
  if (!sha.empty()) body += ",\"sha\":" + jsonString(sha);
  return body + "}";
}

std::string ghDeleteBody(std::string_view message, std::string_view sha) {
  return "{\"message\":" + jsonString(message) + ",\"sha\":" + jsonString(sha) + "}";
}

std::string gitBlobSha(const std::string& path) {
  FileDigest digest = digestFile(path, DigestKind::GitBlob);
  return digest.complete ? digest.hex : std::string();
}

PullOutcome ghPull(const std::string& name, std::string_view knownSha) {
  std::string path = localPath(name);
  // The listing already told us the remote blob; equal content needs no download.
  if (!knownSha.empty() && gitBlobSha(path) == knownSha) return {PullResult::Unchanged, {}};

  HttpResponse response = httpSend(ghRequest("GET", ghURL(name)));
  if (!response.ok) return {PullResult::Failed, failure(response)};
  if (response.status == 404) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return {PullResult::Failed, "cannot remove " + path + ": " + strerror(errno)};
    return {PullResult::Removed, {}};
  }
  std::string content = bodyMember(response.body, "content");
  if (content.empty()) {
    if (response.status == 200) return {PullResult::Unchanged, {}};
    return {PullResult::Failed, failure(response)};
  }
  // Decode the whole note before touching the file: a damaged answer leaves
  // the local note as it was.
  std::optional<std::string> bytes = base64Decode(content);
  if (!bytes) return {PullResult::Failed, "the note's content is not valid base64"};
  std::string error;
  if (!replaceFile(path, *bytes, 0644, &error)) return {PullResult::Failed, error};
  return {PullResult::Updated, {}};
}

Outcome ghPush(const std::string& name, const std::string& content) {
  std::string url = ghURL(name);
  // Without a sha the PUT can only create; a failed look-up still tries that.
  Lookup lookup = lookUp(url);
  std::string body = ghUpdateBody(base64Encode(content), "jt: update " + name + " " + localTimestamp(), lookup.sha);
  HttpResponse response = httpSend(ghRequest("PUT", url, std::move(body)));
  if (response.ok && (response.status == 200 || response.status == 201)) return {};
  return {false, failure(response)};
}

Outcome ghDelete(const std::string& name) {
  std::string url = ghURL(name);
  Lookup lookup = lookUp(url);
  if (!lookup.found) {
    if (lookup.response.ok && lookup.response.status == 404) return {};  // already gone
    return {false, failure(lookup.response)};
  }
  HttpResponse response = httpSend(ghRequest("DELETE", url, ghDeleteBody("jt: delete " + name, lookup.sha)));
  if (response.ok && response.status == 200) return {};
  return {false, failure(response)};
}

Outcome ghRename(const std::string& oldName, const std::string& newName) {
  std::string oldPath = localPath(oldName);
  // Both names lead to one local file: pushing and then deleting would destroy
  // the note, so there is nothing to do.
  if (oldPath == localPath(newName)) return {};

  std::optional<std::string> content = readFile(oldPath);
  if (!content) {
    // No local copy: carry the remote note's own content over instead of an
    // empty note. An empty "content" may stand for a file too large to be
    // inlined, so it is not taken for an empty note.
    HttpResponse old = httpSend(ghRequest("GET", ghURL(oldName)));
    if (!old.ok) return {false, failure(old)};
    if (old.status == 404) return {false, "not found"};
    std::string encoded = bodyMember(old.body, "content");
    if (old.status != 200 || encoded.empty()) return {false, failure(old)};
    content = base64Decode(encoded);
    if (!content) return {false, "the old note's content is not valid base64"};
  }

  // The upload is made from memory: no working copy under the new name is
  // needed, and none can clobber a file the user keeps there.
  Outcome result = ghPush(newName, *content);
  // Without a stored copy under the new name the old remote note is kept.
  if (result.ok) {
    result = ghDelete(oldName);
    if (!result.ok) result.detail = "the old note stayed: " + result.detail;
  }
  return result;
}

Listing ghList() {
  Listing listing;
  HttpResponse response = httpSend(ghRequest("GET", config.api));
  if (!response.ok) return {false, failure(response), {}};
  std::optional<json> value = firstJsonValue(response.body);
  if (!value || !value->is_array()) {
    // The service answers an empty repository's contents with this 404.
    if (response.status == 404 && bodyMember(response.body, "message") == "This repository is empty.") return {};
    listing.ok = false;
    listing.detail = response.status == 200 ? "the listing is not a JSON array" : failure(response);
    return listing;
  }
  if (response.status != 200) {
    listing.ok = false;
    listing.detail = failure(response);
  }
  for (const json& entry : *value) {
    std::string name = member(entry, "name");
    if (member(entry, "type") != "file" || !name.ends_with(".md")) continue;
    if (name.find("..") != std::string::npos) continue;
    listing.notes.push_back({name, member(entry, "sha")});
  }
  return listing;
}

}  // namespace jt
