#pragma once
// A real WebDAV server for the engine tests, on 127.0.0.1 with Basic
// authentication and the root path of Koofr's service (/dav/Koofr), serving a
// temporary directory the test can look into. rclone by default; nginx and
// lighttpd answer many requests differently (no getetag in nginx's listings,
// 500 for a PUT into a missing folder, refused infinite-depth PROPFIND...) and
// the engine has to work against all three.

#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace jt::test {

// Apache (mod_dav_fs) hands out weak ETags for a second after each write and
// compares If-Match strongly.
enum class DavKind { Rclone, Nginx, Lighttpd, Apache };

/// "rclone", "nginx", "lighttpd" or "apache", for test names and messages.
const char* kindName(DavKind kind);
/// Lets GoogleTest print the kind by name in failure messages.
void PrintTo(DavKind kind, std::ostream* os);

class WebdavServer {
 public:
  /// Starts a server of `kind` on a free port and waits until it answers
  /// (throws std::runtime_error, with the server's log, when it does not).
  explicit WebdavServer(DavKind kind = DavKind::Rclone, std::string user = "jt-user",
                        std::string pass = "s3cret-Pa55");
  /// An rclone server with these credentials.
  WebdavServer(std::string user, std::string pass = "s3cret-Pa55");
  /// Stops the server (it never outlives the test).
  ~WebdavServer();
  WebdavServer(const WebdavServer&) = delete;
  WebdavServer& operator=(const WebdavServer&) = delete;

  DavKind kind() const { return kind_; }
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
  /// Writes the configuration and password files the server reads.
  void configure();
  /// The command line that runs the server in the foreground.
  std::vector<std::string> command() const;
  /// The end of the server's own log and output, for a failure message.
  std::string logTail() const;

  DavKind kind_;
  TempDir dir_;
  std::string root_;
  std::string user_;
  std::string pass_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace jt::test
