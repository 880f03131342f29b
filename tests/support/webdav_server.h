#pragma once
// A real WebDAV server for the engine tests: `rclone serve webdav` on
// 127.0.0.1, with Basic authentication and the root path of Koofr's service
// (/dav/Koofr), serving a temporary directory the test can look into.

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

namespace jt::test {

class WebdavServer {
 public:
  /// Starts the server on a free port and waits until it answers (throws
  /// std::runtime_error when it does not come up).
  explicit WebdavServer(std::string user = "jt-user", std::string pass = "s3cret-Pa55");
  /// Stops the server (it never outlives the test).
  ~WebdavServer();
  WebdavServer(const WebdavServer&) = delete;
  WebdavServer& operator=(const WebdavServer&) = delete;

  /// "http://127.0.0.1:PORT/dav/Koofr", the value for the `url` setting.
  std::string url() const;
  int port() const { return port_; }
  /// The directory served: url() + "/x/y.md" is root() + "/x/y.md".
  const std::string& root() const { return root_; }
  const std::string& user() const { return user_; }
  const std::string& pass() const { return pass_; }

  /// Kills the server and waits for it; the port then refuses connections.
  void stop();
  /// Starts it again on the same port and root; a no-op while it runs.
  void start();
  bool running() const { return pid_ > 0; }

 private:
  TempDir dir_;
  std::string root_;
  std::string user_;
  std::string pass_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace jt::test
