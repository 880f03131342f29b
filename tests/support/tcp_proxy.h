#pragma once
// A TCP relay on 127.0.0.1 in front of a test server, to make a real server
// (rclone, nginx...) look like a bad network: connections dropped before a
// byte is relayed, uploads held back, or the whole relay gone.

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
  /// Connections accepted so far.
  int connections() const { return connections_.load(); }
  /// Bytes received from clients so far (whether relayed yet or not).
  long uploaded() const { return uploaded_.load(); }

 private:
  void acceptLoop();
  void relay(int client);

  int targetPort_;
  int port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> drop_{0};
  std::atomic<int> delayMs_{0};
  std::atomic<int> connections_{0};
  std::atomic<long> uploaded_{0};
  std::mutex mutex_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace jt::test
