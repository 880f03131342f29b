#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests. It keeps what a real client
// sent exactly as it arrived (request target, headers in order, body), counts
// accepted connections, and can misbehave on purpose: stall or cut a body.
// Plain TCP or TLS (OpenSSL) with a certificate made by makeTestCertificate.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace jt::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// One request as the server read it.
struct RecordedRequest {
  std::string method;
  std::string target;   ///< exactly as on the request line (escapes, dot segments, absolute form)
  std::string version;  ///< "HTTP/1.1"
  HeaderList headers;   ///< in the order they were sent, names as sent
  std::string body;     ///< empty in the log when longer than the server's log limit
  size_t bodySize = 0;  ///< the body's length as received, kept even when the log dropped it
  int connection = 0;   ///< 1 for the first accepted connection, 2 for the next...

  /// The first header of that name (letter case ignored), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  /// How many headers of that name were sent (letter case ignored).
  size_t count(std::string_view name) const;
  /// The header names in order, as sent.
  std::vector<std::string> headerNames() const;
};

/// The answer to send. Content-Length is added unless `headers` has one.
struct Reply {
  int status = 200;
  std::string reason;  ///< empty: the usual phrase for the status
  HeaderList headers;
  std::string body;
  /// Sent instead of `body` when set: a large answer shared, not copied.
  std::shared_ptr<const std::string> sharedBody;
  /// Send only this many body bytes, then close the connection (a broken answer).
  std::optional<size_t> closeAfter;
  /// Pause this long after `stallAfter` body bytes (a slow answer).
  int stallMs = 0;
  size_t stallAfter = 0;
  /// A body made while it is sent, instead of `body`: pieces until it
  /// returns false (an endless one never does) or the client goes. Sent
  /// without a Content-Length unless `headers` has one; the connection then
  /// closes.
  std::function<bool(std::string& piece)> stream{};

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body);
  /// The bytes to send: `sharedBody` when set, else `body`.
  std::string_view content() const { return sharedBody ? std::string_view(*sharedBody) : std::string_view(body); }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

struct TlsFiles {
  std::string certFile;  ///< PEM certificate for 127.0.0.1 and localhost
  std::string keyFile;
};

/// Makes a self-signed certificate valid for IP 127.0.0.1 and DNS localhost
/// with the openssl command line, in `dir`. Trust it through SSL_CERT_FILE.
TlsFiles makeTestCertificate(const std::string& dir);

class HttpServer {
 public:
  /// Starts listening on 127.0.0.1:`port` (0: a free port) at once.
  explicit HttpServer(Handler handler, std::optional<TlsFiles> tls = std::nullopt, int port = 0);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  /// "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string origin() const;

  /// Copies of the log, bodies included.
  std::vector<RecordedRequest> requests() const;
  /// How many logged requests satisfy `pred`, without copying any body.
  size_t countRequests(const std::function<bool(const RecordedRequest&)>& pred = nullptr) const;
  void clearRequests();
  /// Request bodies longer than this are dropped from the log once answered
  /// (RecordedRequest::bodySize keeps their length), so a 200 MB upload is
  /// not held twice. The handler always sees the whole body.
  void setBodyLogLimit(size_t bytes) { bodyLogLimit_ = bytes; }
  /// TCP connections accepted since the start.
  int connections() const { return connections_.load(); }

  /// Closes the listening socket and every connection; afterwards the port
  /// refuses connections, and stays held until destruction (a ClosedPort).
  /// Called by the destructor.
  void stop();

 private:
  void acceptLoop();
  void serve(int fd, int id);

  Handler handler_;
  int port_ = 0;
  int listenFd_ = -1;
  std::unique_ptr<ClosedPort> held_;
  bool tls_ = false;
  std::shared_ptr<void> sslCtx_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::atomic<size_t> bodyLogLimit_{SIZE_MAX};
  // Shared with the handler of each request, so the body exists once.
  std::vector<std::shared_ptr<RecordedRequest>> log_;
  std::vector<int> openFds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

/// Sets an environment variable for the life of the object, then restores it.
/// A nullopt value unsets it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace jt::test
