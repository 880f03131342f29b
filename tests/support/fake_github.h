#pragma once
// A stand-in for GitHub's repository contents endpoints on 127.0.0.1, close
// to the documented behaviour: files as JSON with base64 "content" broken
// every 60 characters, directory listings as arrays, "sha" checks on update
// and delete (422 when missing, 409 when stale), 401 for a wrong token. Every
// request is kept as sent, and faults can be injected.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_server.h"
#include "support/temp_dir.h"

namespace jt::test {

struct FakeGitHubOptions {
  std::string token = "test-token";  ///< accepted as "Bearer <token>" or "token <token>"
  std::string owner = "octo";
  std::string repo = "notes";
  bool tls = false;  ///< serve HTTPS with a certificate made at start (see caFile)
  int port = 0;      ///< 0: a free port
};

/// Answers to force instead of the repository's own; return nothing to let
/// the repository answer.
using Override = std::function<std::optional<Reply>(const RecordedRequest&)>;

class FakeGitHub {
 public:
  explicit FakeGitHub(FakeGitHubOptions options = {});

  /// The contents endpoint: "<origin>/repos/<owner>/<repo>/contents" (no "/" at the end).
  std::string api() const;
  /// "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string origin() const { return server_->origin(); }
  const std::string& token() const { return options_.token; }
  /// The certificate to trust through SSL_CERT_FILE (TLS only, else empty).
  std::string caFile() const { return tls_ ? tls_->certFile : std::string(); }

  /// Repository files by path ("work/plan a.md"); directories are implied.
  void putFile(const std::string& path, const std::string& content);
  void removeFile(const std::string& path);
  std::optional<std::string> file(const std::string& path) const;
  std::map<std::string, std::string> files() const;
  /// git's blob id of `content`, as the service reports it in "sha".
  static std::string blobSha(std::string_view content);
  /// "content" as the service sends it: base64 with "\n" after every 60
  /// characters and at the end.
  static std::string wrappedBase64(std::string_view content);

  /// Every request in arrival order; request targets exactly as sent.
  std::vector<RecordedRequest> requests() const { return server_->requests(); }
  /// How many requests of that method arrived.
  int count(const std::string& method) const {
    int n = 0;
    for (const RecordedRequest& r : requests()) n += r.method == method;
    return n;
  }
  void clearRequests() { server_->clearRequests(); }
  /// TCP connections accepted since the start.
  int connections() const { return server_->connections(); }

  /// Consulted first for every request (the request is still recorded).
  void setOverride(Override hook);
  /// Every request of `method` ("" for all) is answered with this status and
  /// JSON body, the repository untouched. Replaces any earlier override.
  void forceReply(const std::string& method, int status, std::string body);
  void clearOverride();

  /// Closes the port: later requests fail to connect.
  void stop() { server_->stop(); }

 private:
  std::string repoBase() const;
  Reply handle(const RecordedRequest& request);
  Reply getPath(const std::string& path);
  Reply putPath(const std::string& path, const std::string& body);
  Reply deletePath(const std::string& path, const std::string& body);

  FakeGitHubOptions options_;
  std::unique_ptr<TempDir> certDir_;
  std::optional<TlsFiles> tls_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  Override override_;
  int commits_ = 0;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace jt::test
