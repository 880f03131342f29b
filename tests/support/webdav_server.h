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
// compares If-Match strongly. SabreDAV (the library inside Nextcloud and
// ownCloud) lists one level for "Depth: infinity"; chezdav (GNOME's user
// share) asks for Digest, refuses infinite depth and writes "#" and "?" raw
// into its hrefs.
enum class DavKind { Rclone, Nginx, Lighttpd, Apache, Sabre, Chezdav };

/// "rclone", "nginx", "lighttpd", "apache", "sabredav" or "chezdav", for test
/// names and messages.
const char* kindName(DavKind kind);
/// Lets GoogleTest print the kind by name in failure messages.
void PrintTo(DavKind kind, std::ostream* os);

/// nginx set up the way people put it in front of a WebDAV folder.
struct NginxExtras {
  /// When not 0, /old/Koofr/... answers with this status (301, 302, 307,
  /// 308) and a Location of the same path below /dav/Koofr.
  int redirect = 0;
  /// The Location names localhost instead of 127.0.0.1: another host to a
  /// client, which keeps the password from it.
  bool redirectToLocalhost = false;
  /// HTTPS only, with a certificate for 127.0.0.1 signed by a certificate
  /// authority made for the test (caFile()).
  bool tls = false;
  /// WebDAV write locks (the module's lock zone), as a setup for clients
  /// that lock has them; without, nginx keeps neither locks nor If-Match.
  bool locks = true;
  /// Seconds a lock lasts when not 0 (else the module's minute); nginx
  /// ignores the Timeout a client asks for.
  int lockSeconds = 0;
};

class WebdavServer {
 public:
  /// Starts a server of `kind` on a free port and waits until it answers
  /// (throws std::runtime_error, with the server's log, when it does not).
  explicit WebdavServer(DavKind kind = DavKind::Rclone, std::string user = "jt-user",
                        std::string pass = "s3cret-Pa55", NginxExtras extras = {});
  /// An nginx server with those extras.
  explicit WebdavServer(NginxExtras extras) : WebdavServer(DavKind::Nginx, "jt-user", "s3cret-Pa55", extras) {}
  /// An rclone server with these credentials.
  WebdavServer(std::string user, std::string pass = "s3cret-Pa55");
  /// Stops the server (it never outlives the test).
  ~WebdavServer();
  WebdavServer(const WebdavServer&) = delete;
  WebdavServer& operator=(const WebdavServer&) = delete;

  DavKind kind() const { return kind_; }
  /// True when the server takes Digest authentication only (chezdav).
  bool digest() const { return kind_ == DavKind::Chezdav; }
  /// "http://127.0.0.1:PORT/dav/Koofr", the value for the `url` setting.
  std::string url() const;
  /// The URL the redirect moves: "http://127.0.0.1:PORT/old/Koofr".
  std::string oldUrl() const;
  /// The certificate authority of a TLS server, in PEM.
  std::string caFile() const { return dir_ / "ca.pem"; }
  int port() const { return port_; }
  /// The directory served: url() + "/x/y.md" is root() + "/x/y.md".
  const std::string& root() const { return root_; }
  const std::string& user() const { return user_; }
  /// After the test wrote below root(): the server may change it too (an
  /// Apache started by root serves as another user).
  void handOver();
  const std::string& pass() const { return pass_; }

  /// Kills the server and waits for it; the port then refuses connections.
  void stop();
  /// Starts it again on the same port and root; a no-op while it runs.
  void start();
  bool running() const { return pid_ > 0; }

 private:
  /// Runs the server and waits until it owns the port and answers there;
  /// empty, or why not (the server is then stopped).
  std::string launch();
  /// The test's certificate authority and the server's certificate, once.
  void makeCertificates();
  /// Writes the configuration and password files the server reads.
  void configure();
  /// The command line that runs the server in the foreground.
  std::vector<std::string> command() const;
  /// The end of the server's own log and output, for a failure message.
  std::string logTail() const;

  DavKind kind_;
  NginxExtras extras_;
  TempDir dir_;
  std::string root_;
  std::string user_;
  std::string pass_;
  int port_ = 0;
  pid_t pid_ = -1;
};

/// nginx on a free loopback port passing /mynotes/... on to /dav/Koofr/...
/// of a server on `backendPort`, as people put a server under a path of
/// their own: the server names what it lists under its own path, one the
/// client never asked for.
class RewritingProxy {
 public:
  explicit RewritingProxy(int backendPort);
  ~RewritingProxy();
  RewritingProxy(const RewritingProxy&) = delete;
  RewritingProxy& operator=(const RewritingProxy&) = delete;
  /// "http://127.0.0.1:PORT/mynotes", the value for the `url` setting.
  std::string url() const;
  int port() const { return port_; }

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

/// tinyproxy on a free loopback port, for HTTPS_PROXY; with a user it asks
/// for that user and password (BasicAuth).
class TinyProxy {
 public:
  explicit TinyProxy(std::string user = "", std::string pass = "");
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;
  /// "http://127.0.0.1:PORT", or with "user:pass@" in front of the host.
  std::string url(const std::string& user = "", const std::string& pass = "") const;
  /// What the proxy logged: the requests it passed on.
  std::string log() const;

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace jt::test
