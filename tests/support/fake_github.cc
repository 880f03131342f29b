#include "support/fake_github.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <set>

#include "support/digest.h"

namespace jt::test {
namespace {

using ojson = nlohmann::ordered_json;

std::string sha1Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha1(), nullptr);
  return hexLower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::optional<std::string> decodeBase64(std::string text) {
  std::erase(text, '\n');
  std::erase(text, '\r');
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

Reply error(int status, const std::string& message) {
  ojson body = {{"message", message}, {"documentation_url", "https://docs.github.com/rest/repos/contents"}};
  return Reply::json(status, body.dump());
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

FakeGitHub::FakeGitHub(FakeGitHubOptions options) : options_(std::move(options)) {
  if (options_.tls) {
    certDir_ = std::make_unique<TempDir>();
    tls_ = makeTestCertificate(certDir_->path());
  }
  server_ = std::make_unique<HttpServer>([this](const RecordedRequest& r) { return handle(r); }, tls_, options_.port);
}

std::string FakeGitHub::api() const { return repoBase() + "/contents"; }

std::string FakeGitHub::repoBase() const { return origin() + "/repos/" + options_.owner + "/" + options_.repo; }

void FakeGitHub::putFile(const std::string& path, const std::string& content) {
  std::lock_guard lock(mutex_);
  files_[path] = content;
}

void FakeGitHub::removeFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.erase(path);
}

std::optional<std::string> FakeGitHub::file(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> FakeGitHub::files() const {
  std::lock_guard lock(mutex_);
  return files_;
}

std::string FakeGitHub::blobSha(std::string_view content) {
  std::string blob = "blob " + std::to_string(content.size()) + std::string(1, '\0') + std::string(content);
  return sha1Hex(blob);
}

std::string FakeGitHub::wrappedBase64(std::string_view content) {
  std::string plain(4 * ((content.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(plain.data()),
                  reinterpret_cast<const unsigned char*>(content.data()), static_cast<int>(content.size()));
  std::string out;
  for (size_t i = 0; i < plain.size(); i += 60) out += plain.substr(i, 60) + "\n";
  return out;
}

void FakeGitHub::setOverride(Override hook) {
  std::lock_guard lock(mutex_);
  override_ = std::move(hook);
}

void FakeGitHub::forceReply(const std::string& method, int status, std::string body) {
  setOverride([method, status, body](const RecordedRequest& r) -> std::optional<Reply> {
    if (!method.empty() && r.method != method) return std::nullopt;
    return Reply::json(status, body);
  });
}

void FakeGitHub::clearOverride() { setOverride(nullptr); }

Reply FakeGitHub::handle(const RecordedRequest& request) {
  Override hook;
  {
    std::lock_guard lock(mutex_);
    hook = override_;
  }
  if (hook) {
    if (auto forced = hook(request)) return *forced;
  }
  auto auth = request.header("Authorization");
  if (!auth || (*auth != "Bearer " + options_.token && *auth != "token " + options_.token))
    return error(401, "Bad credentials");

  std::string prefix = "/repos/" + options_.owner + "/" + options_.repo + "/contents";
  std::string target = request.target.substr(0, request.target.find('?'));
  if (!target.starts_with(prefix) || (target.size() > prefix.size() && target[prefix.size()] != '/'))
    return error(404, "Not Found");
  std::string path = unescape(target.substr(prefix.size()));
  while (path.starts_with("/")) path.erase(0, 1);
  while (path.ends_with("/")) path.pop_back();

  std::lock_guard lock(mutex_);
  if (request.method == "GET") return getPath(path);
  if (request.method == "PUT") return putPath(path, request.body);
  if (request.method == "DELETE") return deletePath(path, request.body);
  return error(404, "Not Found");
}

namespace {

// `repoBase` is "<origin>/repos/<owner>/<repo>".
ojson fileEntry(const std::string& repoBase, const std::string& path, const std::string& sha, size_t size,
                const char* type) {
  std::string url = repoBase + "/contents/" + path;
  std::string git = repoBase + (std::string(type) == "file" ? "/git/blobs/" : "/git/trees/") + sha;
  std::string htmlRepo = "https://github.com" + repoBase.substr(repoBase.find("/repos/") + 6);
  return ojson{{"name", baseName(path)},
               {"path", path},
               {"sha", sha},
               {"size", size},
               {"url", url + "?ref=main"},
               {"html_url", htmlRepo + (std::string(type) == "file" ? "/blob/main/" : "/tree/main/") + path},
               {"git_url", git},
               {"download_url", std::string(type) == "file" ? ojson(htmlRepo + "/raw/main/" + path) : ojson()},
               {"type", type},
               {"_links", {{"self", url + "?ref=main"}, {"git", git}, {"html", htmlRepo + "/blob/main/" + path}}}};
}

}  // namespace

Reply FakeGitHub::getPath(const std::string& path) {
  auto it = files_.find(path);
  if (!path.empty() && it != files_.end()) {
    ojson body = fileEntry(repoBase(), path, blobSha(it->second), it->second.size(), "file");
    body["content"] = wrappedBase64(it->second);
    body["encoding"] = "base64";
    // GitHub puts "_links" last.
    ojson links = body["_links"];
    body.erase("_links");
    body["_links"] = links;
    return Reply::json(200, body.dump());
  }
  if (files_.empty() && path.empty()) return error(404, "This repository is empty.");
  std::string dirPrefix = path.empty() ? "" : path + "/";
  ojson list = ojson::array();
  std::set<std::string> dirs;
  bool any = false;
  for (const auto& [name, content] : files_) {
    if (!name.starts_with(dirPrefix)) continue;
    any = true;
    std::string rest = name.substr(dirPrefix.size());
    size_t slash = rest.find('/');
    if (slash == std::string::npos) {
      list.push_back(fileEntry(repoBase(), name, blobSha(content), content.size(), "file"));
    } else {
      std::string dir = dirPrefix + rest.substr(0, slash);
      if (dirs.insert(dir).second) list.push_back(fileEntry(repoBase(), dir, sha1Hex("tree " + dir), 0, "dir"));
    }
  }
  if (!any) return error(404, "Not Found");
  return Reply::json(200, list.dump());
}

Reply FakeGitHub::putPath(const std::string& path, const std::string& body) {
  ojson request = ojson::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return error(400, "Problems parsing JSON");
  if (!request.contains("message") || !request["message"].is_string())
    return error(422, "Invalid request.\n\n\"message\" wasn't supplied.");
  if (!request.contains("content") || !request["content"].is_string())
    return error(422, "Invalid request.\n\n\"content\" wasn't supplied.");
  std::optional<std::string> content = decodeBase64(request["content"].get<std::string>());
  if (!content) return error(422, "content is not valid Base64");
  if (path.empty()) return error(422, "Invalid request.\n\n\"path\" wasn't supplied.");
  auto it = files_.find(path);
  bool exists = it != files_.end();
  std::string sha = request.contains("sha") && request["sha"].is_string() ? request["sha"].get<std::string>() : "";
  if (exists) {
    if (sha.empty()) return error(422, "Invalid request.\n\n\"sha\" wasn't supplied.");
    std::string current = blobSha(it->second);
    if (sha != current) return error(409, path + " does not match " + sha);
  }
  files_[path] = *content;
  std::string newSha = blobSha(*content);
  ojson answer = {{"content", fileEntry(repoBase(), path, newSha, content->size(), "file")},
                  {"commit",
                   {{"sha", sha1Hex("commit " + std::to_string(++commits_))},
                    {"message", request["message"].get<std::string>()}}}};
  return Reply::json(exists ? 200 : 201, answer.dump());
}

Reply FakeGitHub::deletePath(const std::string& path, const std::string& body) {
  auto it = files_.find(path);
  if (it == files_.end()) return error(404, "Not Found");
  ojson request = ojson::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return error(400, "Problems parsing JSON");
  if (!request.contains("message") || !request["message"].is_string())
    return error(422, "Invalid request.\n\n\"message\" wasn't supplied.");
  std::string sha = request.contains("sha") && request["sha"].is_string() ? request["sha"].get<std::string>() : "";
  if (sha.empty()) return error(422, "Invalid request.\n\n\"sha\" wasn't supplied.");
  if (sha != blobSha(it->second)) return error(409, path + " does not match " + sha);
  files_.erase(it);
  ojson answer = {{"content", nullptr},
                  {"commit",
                   {{"sha", sha1Hex("commit " + std::to_string(++commits_))},
                    {"message", request["message"].get<std::string>()}}}};
  return Reply::json(200, answer.dump());
}

}  // namespace jt::test
