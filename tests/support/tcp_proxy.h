#pragma once
// A TCP relay on 127.0.0.1 in front of a test server, to make a real server
// (rclone, nginx...) look like a bad network: connections dropped before a
// byte is relayed, uploads held back, a distant server (every byte held for
// half a round trip each way, every new connection for one round trip), a
// slow link (bytes passed on at a capped rate), or the whole relay gone.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace jt::test {

class TcpProxy {
 public:
  /// Relays every connection to 127.0.0.1:`targetPort`.
  explicit TcpProxy(int targetPort);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const { return port_; }
  /// `url` with the target's port replaced by the relay's.
  std::string through(const std::string& url) const;

  /// The next `n` connections are closed as soon as they are accepted.
  void dropConnections(int n) { drop_ = n; }
  /// Bytes from the client wait this long before each piece is passed on.
  void delayUploads(int ms) { delayMs_ = ms; }
  /// Every piece waits rttMs/2 in each direction and every new connection
  /// rttMs before the target sees it: a server that far away, as far as
  /// TCP's own pacing on loopback allows. Set before the first connection.
  void setLatency(int rttMs) { rttMs_ = rttMs; }
  /// Passes at most this many bytes a second in each direction (0: no cap).
  /// Set before the first connection.
  void setRate(long bytesPerSecond) { rate_ = bytesPerSecond; }
  /// The next `count` requests of `method` ("PUT") are held this long
  /// before the server sees them (untimed relays only): another client's
  /// requests go by meanwhile.
  void holdRequests(const std::string& method, int count, int ms);
  /// Requests held so far (counted when the hold begins).
  int held() const { return held_.load(); }
  /// The request lines relayed so far, as "METHOD /path" (untimed relays:
  /// each request whose head starts a piece of the stream).
  std::vector<std::string> requests() const;
  void clearRequests();
  /// Connections accepted so far.
  int connections() const { return connections_.load(); }
  /// Bytes received from clients so far (whether relayed yet or not).
  long uploaded() const { return uploaded_.load(); }

 private:
  void acceptLoop();
  void relay(int client);
  void relayTimed(int client);
  void pump(int from, int to, bool upload);

  int targetPort_;
  int port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> drop_{0};
  std::atomic<int> delayMs_{0};
  std::atomic<int> rttMs_{0};
  std::atomic<long> rate_{0};
  std::atomic<int> connections_{0};
  std::atomic<long> uploaded_{0};
  /// What the client sent starts a request: note it, and hold it if asked.
  void watch(const char* data, size_t n);

  std::atomic<int> held_{0};
  mutable std::mutex mutex_;
  std::string holdMethod_;
  int holdCount_ = 0;
  int holdMs_ = 0;
  std::vector<std::string> requests_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace jt::test
