#pragma once
// One remote shared by several test machines (NoteHomes), of either kind:
// the fake GitHub or a real WebDAV server, always reached through a TcpProxy
// so a test can take the network away or slow it down.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/fake_github.h"
#include "support/note_home.h"
#include "support/tcp_proxy.h"
#include "support/webdav_server.h"

namespace jt::test {

enum class RemoteKind { GitHub, Webdav };

/// A WebDAV remote as some people run it.
struct DavSetup {
  DavKind server = DavKind::Rclone;
  /// Reached through nginx at /mynotes/, which passes it on to the server's
  /// /dav/Koofr/ (RewritingProxy).
  bool rewritingProxy = false;
  /// The notes folder below the root, as jt.conf names it without its "/".
  std::string folder = "notes";
};

class SharedRemote {
 public:
  /// A WebDAV remote is served by `dav` (rclone unless a test needs another;
  /// `extras` for nginx).
  explicit SharedRemote(RemoteKind kind, DavKind dav = DavKind::Rclone, NginxExtras extras = {});
  explicit SharedRemote(DavSetup setup);

  RemoteKind kind() const { return kind_; }
  /// Writes a jt.conf for this remote into `home`.
  void connect(NoteHome& home) const;

  /// Every file below the notes folder, by note name.
  std::map<std::string, std::string> files() const;
  std::optional<std::string> file(const std::string& name) const;
  void put(const std::string& name, const std::string& content);
  void remove(const std::string& name);

  /// Connections are refused (reset) from now on, or accepted again.
  void goOffline() { proxy_->dropConnections(1 << 30); }
  void goOnline() { proxy_->dropConnections(0); }
  TcpProxy& proxy() { return *proxy_; }

  FakeGitHub* github() { return gh_.get(); }
  WebdavServer* webdav() { return dav_.get(); }

 private:
  RemoteKind kind_;
  std::unique_ptr<FakeGitHub> gh_;
  std::unique_ptr<WebdavServer> dav_;
  std::unique_ptr<RewritingProxy> front_;
  std::unique_ptr<TcpProxy> proxy_;
  std::string folder_ = "notes";
};

/// For parameterised tests: "GitHub" or "Webdav".
std::string kindName(RemoteKind kind);

}  // namespace jt::test
