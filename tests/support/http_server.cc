/*
 * Runs a scripted HTTP server inside the test process. The constructor opens the listener and
 * starts the acceptor thread, which gives each accepted connection a worker running serve(). A
 * worker repeats one cycle: readRequest, log the request, call the handler, send its reply, until
 * either side ends the connection. mutex_ guards the log, the open descriptors and the worker
 * list, while the atomic stopping_ tells the loops to finish. stop() relies on an order: acceptor
 * first, then the connections, then their workers.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "support/text.h"

namespace jt::test {
namespace {

std::string reasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // An unlisted status still gets a phrase, so the status line keeps its three parts.
    default: return "Status";
  }
}

// One accepted connection, plain or TLS.
struct Conn {
  // Conn owns neither member: serve() frees the SSL object and closes the socket. An fd of -1
  // marks a failed handshake and keeps the request loop from running.
  int fd = -1;
  SSL* ssl = nullptr;

  // Both paths follow recv: a positive count, 0 at an orderly end, -1 on failure. Under TLS only
  // the peer's close notification counts as orderly.
  ssize_t read(char* buf, size_t n) {
    if (ssl) {
      int r = SSL_read(ssl, buf, static_cast<int>(n));
      return r > 0 ? r : (SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    }
    for (;;) {
      ssize_t r = ::recv(fd, buf, n, 0);
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  }
  // Loops because one send may take only part of the data. An empty view succeeds without touching
  // the socket, which serve() relies on when the body has already gone out with the head.
  bool writeAll(std::string_view s) {
    while (!s.empty()) {
      ssize_t r;
      if (ssl) {
        // SSL_write takes an int length, so one call gets at most 1 GiB and the next pass sends
        // the rest.
        int w = SSL_write(ssl, s.data(), static_cast<int>(std::min<size_t>(s.size(), size_t{1} << 30)));
        r = w > 0 ? w : -1;
      } else {
        // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE.
        r = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
      }
      if (r <= 0) return false;
      s.remove_prefix(static_cast<size_t>(r));
    }
    return true;
  }
};

// Reads one request from the connection; `buffer` keeps bytes that arrived
// beyond it (the next request on a kept-alive connection).
std::optional<RecordedRequest> readRequest(Conn& conn, std::string& buffer) {
  size_t end;
  char chunk[16384];
  // The whole buffer is searched again after each read, so a blank line split between two reads is
  // still found. A request already buffered is parsed without reading at all.
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = conn.read(chunk, sizeof chunk);
    // This is also the normal end of a kept-alive connection: the client closed it without sending
    // another request.
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  RecordedRequest req;
  std::string head = buffer.substr(0, end);
  // The 4 skips the blank line's "\r\n\r\n"; from here on the buffer starts with the body.
  buffer.erase(0, end + 4);
  size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.rfind(' ');
  // Splitting at the first and last space keeps spaces inside the target: "GET /a b HTTP/1.1"
  // yields "/a b". A line with a single space has sp1 equal to sp2 and is refused.
  if (sp1 == std::string::npos || sp2 == sp1) return std::nullopt;
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  req.version = first.substr(sp2 + 1);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    // After the last header this lies past the end of head, which ends the loop.
    pos = next + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    req.headers.emplace_back(line.substr(0, colon), value);
  }
  // Without a Content-Length the body counts as empty.
  size_t length = 0;
  if (auto cl = req.header("Content-Length")) {
    char* end = nullptr;
    length = std::strtoull(cl->c_str(), &end, 10);
    // Characters after the digits, as in "12x", end the connection rather than being ignored.
    if (cl->empty() || *end != '\0') return std::nullopt;
  }
  // A large body is read straight into its final place: one allocation, no
  // chunk copies, and nothing read past it.
  if (buffer.size() < length) {
    size_t have = buffer.size();
    buffer.resize(length);
    while (have < length) {
      ssize_t n = conn.read(buffer.data() + have, std::min<size_t>(length - have, size_t{1} << 30));
      if (n <= 0) return std::nullopt;
      have += static_cast<size_t>(n);
    }
  }
  if (buffer.size() == length) {
    req.body = std::move(buffer);
    // A moved-from string has an unspecified value, so it is cleared before the next request uses
    // it.
    buffer.clear();
  } else {
    // With a length of 5 and 12 bytes buffered, 5 become the body and 7 stay for the next request.
    req.body = buffer.substr(0, length);
    buffer.erase(0, length);
  }
  req.bodySize = req.body.size();
  return req;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalsIgnoringAsciiCase(key, name)) return value;
  return std::nullopt;
}

size_t RecordedRequest::count(std::string_view name) const {
  size_t n = 0;
  for (const auto& h : headers)
    if (equalsIgnoringAsciiCase(h.first, name)) ++n;
  return n;
}

std::vector<std::string> RecordedRequest::headerNames() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

Reply Reply::text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain"}};
  r.body = std::move(body);
  return r;
}

TlsFiles makeTestCertificate(const std::string& dir) {
  TlsFiles files{dir + "/cert.pem", dir + "/key.pem"};
  // -nodes leaves the key unencrypted, so the server can load it without a passphrase. The paths
  // stand in single quotes for the shell, so `dir` must not contain one.
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                    " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
                    " -keyout '" + files.keyFile + "' -out '" + files.certFile + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
  return files;
}

// Throws when the certificate cannot be loaded or the port cannot be opened. The acceptor thread
// starts last, because it and its workers use the members set before it.
HttpServer::HttpServer(Handler handler, std::optional<TlsFiles> tls, int port) : handler_(std::move(handler)) {
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls->certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("cannot load the test certificate");
    // The deleter restores the real type, which lets the header hold the context without including
    // OpenSSL.
    sslCtx_ = std::shared_ptr<void>(ctx, [](void* p) { SSL_CTX_free(static_cast<SSL_CTX*>(p)); });
    tls_ = true;
    // OpenSSL writes with write(2): a client that hangs up mid-handshake must
    // not kill the test process.
    signal(SIGPIPE, SIG_IGN);
  }
  listenFd_ = listenOnLoopback(port, &port_);
  if (listenFd_ < 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  out.reserve(log_.size());
  for (const auto& r : log_) out.push_back(*r);
  return out;
}

size_t HttpServer::countRequests(const std::function<bool(const RecordedRequest&)>& pred) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  // An empty `pred` counts every request. `pred` runs with mutex_ held, so it must not call
  // requests(), clearRequests() or other members that lock it.
  for (const auto& r : log_) n += !pred || pred(*r);
  return n;
}

void HttpServer::clearRequests() {
  std::lock_guard lock(mutex_);
  // A request still being answered survives this, since its worker shares ownership of it.
  log_.clear();
}

void HttpServer::stop() {
  // Only the first call does the work, so the destructor may follow an explicit stop(). A handler
  // must not call this: its own worker would end up joining itself.
  if (stopping_.exchange(true)) return;
  ::shutdown(listenFd_, SHUT_RDWR);
  // Joined before the descriptor is closed, so the loop cannot poll a number that has been reused,
  // and before the worker list is taken, so no worker can be added afterwards.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listenFd_);
  // Best effort: a port that cannot be held refuses connections all the same.
  try {
    held_ = std::make_unique<ClosedPort>(port_);
  } catch (const std::exception&) {
  }
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Shutting down wakes workers blocked on a socket; closing the descriptors is left to serve().
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    // Taken out under the lock but joined outside it, because each worker needs mutex_ to finish
    // and would otherwise deadlock with this thread.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

void HttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 100 ms timeout bounds how long the loop can go without looking at stopping_.
    int r = ::poll(&p, 1, 100);
    if (r <= 0 || stopping_) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Without Nagle's delay, a small piece sent before a stall or a cut leaves at once.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int id = ++connections_;
    std::lock_guard lock(mutex_);
    // Registered before the worker starts, so the worker always finds its descriptor to erase.
    // Finished threads stay in workers_ until stop() joins them.
    openFds_.push_back(fd);
    workers_.emplace_back([this, fd, id] { serve(fd, id); });
  }
}

void HttpServer::serve(int fd, int id) {
  Conn conn{fd, nullptr};
  if (tls_) {
    conn.ssl = SSL_new(static_cast<SSL_CTX*>(sslCtx_.get()));
    SSL_set_fd(conn.ssl, fd);
    if (SSL_accept(conn.ssl) != 1) {
      SSL_free(conn.ssl);
      conn.ssl = nullptr;
      // Only the copy in conn is reset; the parameter fd is still closed at the end.
      conn.fd = -1;
    }
  }
  std::string buffer;
  while (conn.fd >= 0 && !stopping_) {
    auto parsed = readRequest(conn, buffer);
    if (!parsed) break;
    auto req = std::make_shared<RecordedRequest>(std::move(*parsed));
    req->connection = id;
    {
      std::lock_guard lock(mutex_);
      // Logged before the handler runs, so a client that has its answer can count on the request
      // being in the log.
      log_.push_back(req);
    }
    // Runs without the lock on this connection's thread, so handlers for different connections can
    // run at the same time and must guard what they share.
    Reply reply = handler_(*req);
    if (req->body.size() > bodyLogLimit_) {
      std::lock_guard lock(mutex_);
      // Under the lock because requests() may be copying this same object. Assigning a new string
      // releases the memory, where clear() could keep it.
      req->body = std::string();
    }
    // A view into `reply`, which must therefore outlive the sending below.
    std::string_view body = reply.content();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       (reply.reason.empty() ? reasonFor(reply.status) : reply.reason) + "\r\n";
    bool hasLength = false;
    for (const auto& [k, v] : reply.headers) {
      // A length given by the handler goes out as it is, even if it disagrees with the body.
      if (equalsIgnoringAsciiCase(k, "Content-Length")) hasLength = true;
      head += k + ": " + v + "\r\n";
    }
    if (reply.stream) {
      // Delimited by the end of the connection.
      if (!conn.writeAll(head + "Connection: close\r\n\r\n")) break;
      // Cleared between calls so that each piece is sent once. What the callback puts in it while
      // returning false is not sent.
      std::string piece;
      while (!stopping_ && reply.stream(piece) && conn.writeAll(piece)) piece.clear();
      break;
    }
    if (!hasLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "\r\n";
    if (reply.stallMs == 0 && !reply.closeAfter) {
      // A small answer goes out in one write; a large one is not copied
      // behind its head.
      if (body.size() <= 65536) {
        head += body;
        body = {};
      }
      if (!conn.writeAll(head)) break;
      // An empty head marks it as sent, so the write below is skipped.
      head.clear();
    }
    bool ok = head.empty() || conn.writeAll(head);
    if (ok && reply.stallMs > 0) {
      // With stallAfter 10 and a 100-byte body, 10 bytes go out, the pause follows, and 90 remain.
      // The minimum covers bodies shorter than stallAfter.
      size_t first = std::min(reply.stallAfter, body.size());
      ok = conn.writeAll(body.substr(0, first));
      body.remove_prefix(first);
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.stallMs);
      // Sleeping in 10 ms steps lets stop() cut a long pause short.
      while (ok && !stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The computed Content-Length already announced the full body, so the client sees the answer
    // break off. A value of 0 sends the head alone.
    if (reply.closeAfter) {
      conn.writeAll(body.substr(0, std::min(*reply.closeAfter, body.size())));
      break;
    }
    if (!ok || !conn.writeAll(body)) break;
    auto close = req->header("Connection");
    // Otherwise the connection stays open and the loop reads the next request, starting with
    // whatever is left in `buffer`.
    if ((close && equalsIgnoringAsciiCase(*close, "close")) || req->version == "HTTP/1.0") break;
  }
  if (conn.ssl) {
    // Sends the TLS close notification, which needs the socket still open.
    SSL_shutdown(conn.ssl);
    SSL_free(conn.ssl);
  }
  // Closing and erasing happen under one lock. Otherwise the number could be reused by a new
  // connection in between, and the erase would remove that connection's entry too.
  std::lock_guard lock(mutex_);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  std::erase(openFds_, fd);
}

// The old value is copied because setenv may invalidate the pointer from getenv. A variable that
// was unset is remembered as nullopt, distinct from an empty one, and is unset again by the
// destructor.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = getenv(name_.c_str())) old_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace jt::test
