#include "support/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace jt::test {
namespace {

/// A link passes each piece on as it comes: without this, the kernel holds a
/// second small piece (a request's body after its head) until the first is
/// acknowledged, and a delayed acknowledgement turns that into 40 ms that no
/// real network would add.
void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connectTo(int port) {
  int fd = connectToLoopback(port);
  if (fd >= 0) noDelay(fd);
  return fd;
}

bool sendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

TcpProxy::TcpProxy(int targetPort) : targetPort_(targetPort) {
  listenFd_ = listenOnLoopback(0, &port_);
  if (listenFd_ < 0) throw std::runtime_error("TcpProxy: cannot listen");
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpProxy::~TcpProxy() {
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  ::close(listenFd_);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : workers_) t.join();
}

std::string TcpProxy::through(const std::string& url) const {
  std::string from = ":" + std::to_string(targetPort_);
  std::string out = url;
  if (size_t at = out.find(from); at != std::string::npos) out.replace(at, from.size(), ":" + std::to_string(port_));
  return out;
}

void TcpProxy::acceptLoop() {
  while (!stopping_) {
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (stopping_) return;
      continue;
    }
    ++connections_;
    noDelay(client);
    if (drop_ > 0) {
      --drop_;
      // A reset, as from a server or a middlebox that gave up on it.
      struct linger hard {1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::close(client);
      continue;
    }
    std::lock_guard lock(mutex_);
    fds_.push_back(client);
    bool timed = rttMs_ > 0 || rate_ > 0;
    workers_.emplace_back([this, client, timed] { timed ? relayTimed(client) : relay(client); });
  }
}

void TcpProxy::relay(int client) {
  int server = connectTo(targetPort_);
  if (server < 0) {
    ::close(client);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    fds_.push_back(server);
  }
  char buf[16384];
  bool open = true;
  while (open && !stopping_) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(fds, 2, 200) <= 0) continue;
    for (int k = 0; k < 2 && open; ++k) {
      if (!fds[k].revents) continue;
      ssize_t n = ::recv(fds[k].fd, buf, sizeof buf, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      if (k == 0) {
        uploaded_ += n;
        watch(buf, static_cast<size_t>(n));
        if (int ms = delayMs_.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
      if (!sendAll(fds[1 - k].fd, buf, static_cast<size_t>(n))) open = false;
    }
  }
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(server, SHUT_RDWR);
  std::lock_guard lock(mutex_);
  std::erase(fds_, client);
  std::erase(fds_, server);
  ::close(client);
  ::close(server);
}

void TcpProxy::holdRequests(const std::string& method, int count, int ms) {
  std::lock_guard lock(mutex_);
  holdMethod_ = method;
  holdCount_ = count;
  holdMs_ = ms;
}

std::vector<std::string> TcpProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TcpProxy::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void TcpProxy::watch(const char* data, size_t n) {
  std::string_view piece(data, n);
  size_t method = 0;
  while (method < piece.size() && piece[method] >= 'A' && piece[method] <= 'Z') ++method;
  if (method == 0 || method >= piece.size() || piece[method] != ' ') return;
  size_t end = piece.find(' ', method + 1);
  if (end == std::string_view::npos) return;
  std::string line(piece.substr(0, end));
  int wait = 0;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(line);
    if (holdCount_ > 0 && piece.substr(0, method) == holdMethod_) {
      --holdCount_;
      wait = holdMs_;
    }
  }
  if (wait == 0) return;
  ++held_;
  std::this_thread::sleep_for(std::chrono::milliseconds(wait));
}

void TcpProxy::relayTimed(int client) {
  // The handshake's round trip: the target hears of the connection this late.
  std::this_thread::sleep_for(std::chrono::milliseconds(rttMs_.load()));
  int server = stopping_ ? -1 : connectTo(targetPort_);
  if (server < 0) {
    std::lock_guard lock(mutex_);
    std::erase(fds_, client);
    ::close(client);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    fds_.push_back(server);
  }
  std::thread up([this, client, server] { pump(client, server, true); });
  pump(server, client, false);
  up.join();
  std::lock_guard lock(mutex_);
  std::erase(fds_, client);
  std::erase(fds_, server);
  ::close(client);
  ::close(server);
}

// One direction of a timed relay: what arrives is queued with the time it
// may leave, and leaves then, no faster than the rate cap. The end of the
// stream is passed on (as a half close) once the queue is empty.
void TcpProxy::pump(int from, int to, bool upload) {
  using Clock = std::chrono::steady_clock;
  struct Piece {
    Clock::time_point due;
    std::string bytes;
  };
  const auto oneWay = std::chrono::microseconds(rttMs_.load() * 500L);
  const long rate = rate_.load();
  std::deque<Piece> queue;
  size_t queued = 0;
  bool ended = false;
  Clock::time_point free = Clock::now();
  char buf[16384];
  while (!stopping_) {
    Clock::time_point now = Clock::now();
    if (!queue.empty() && queue.front().due <= now && free <= now) {
      Piece& head = queue.front();
      // A capped link passes a twentieth of a second's worth at a time.
      size_t n = rate > 0 ? std::min<size_t>(head.bytes.size(), std::max<long>(1, rate / 20)) : head.bytes.size();
      if (!sendAll(to, head.bytes.data(), n)) break;
      if (rate > 0) free = std::max(free, now) + std::chrono::microseconds(static_cast<long>(n) * 1000000L / rate);
      queued -= n;
      head.bytes.erase(0, n);
      if (head.bytes.empty()) queue.pop_front();
      continue;
    }
    if (ended && queue.empty()) {
      ::shutdown(to, SHUT_WR);
      return;
    }
    int wait = 200;
    if (!queue.empty()) {
      auto next = std::max(queue.front().due, free);
      wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
      wait = std::clamp(wait, 0, 200);
    }
    // Reading stops while much is held back, so the sender feels the slow link.
    bool reading = !ended && queued < (4u << 20);
    pollfd p{from, static_cast<short>(reading ? POLLIN : 0), 0};
    if (::poll(&p, 1, wait) <= 0 || !reading) continue;
    ssize_t n = ::recv(from, buf, sizeof buf, 0);
    if (n <= 0) {
      ended = true;
      continue;
    }
    if (upload) uploaded_ += n;
    queue.push_back({Clock::now() + oneWay, std::string(buf, static_cast<size_t>(n))});
    queued += static_cast<size_t>(n);
  }
  ::shutdown(to, SHUT_RDWR);
  ::shutdown(from, SHUT_RDWR);
}

}  // namespace jt::test
