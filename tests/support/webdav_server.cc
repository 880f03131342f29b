#include "support/webdav_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/run_program.h"

namespace jt::test {
namespace {

/// The inodes of the sockets listening on `port`, IPv4 or IPv6, from the
/// kernel's tables.
std::vector<std::string> listeningInodes(int port) {
  std::vector<std::string> inodes;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A" && local.ends_with(wanted)) inodes.push_back(inode);  // 0A: LISTEN
    }
  }
  return inodes;
}

/// True when the process `pid` holds a socket listening on `port`: the server
/// that answers there is the one this fixture started, not another test's
/// that took the port first.
/// What the open descriptors of a process point to ("socket:[123]"...).
std::vector<std::string> openFiles(const std::string& process) {
  std::vector<std::string> out;
  std::string fds = "/proc/" + process + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    char target[128];
    ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n > 0) out.emplace_back(target, static_cast<size_t>(n));
  }
  ::closedir(dir);
  return out;
}

bool listensOn(pid_t pid, int port) {
  std::vector<std::string> inodes = listeningInodes(port);
  if (inodes.empty()) return false;
  // Until it calls exec, the child still holds the test's own descriptors,
  // a listener of the test among them: those are not the server's.
  std::vector<std::string> own = openFiles("self");
  for (const std::string& file : openFiles(std::to_string(pid))) {
    if (std::find(own.begin(), own.end(), file) != own.end()) continue;
    for (const std::string& inode : inodes)
      if (file == "socket:[" + inode + "]") return true;
  }
  return false;
}

bool answers(int port) {
  int fd = connectToLoopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

/// The executable `name` from PATH, or from the sbin directories a user's PATH
/// often lacks (nginx and lighttpd live in /usr/sbin); empty when absent.
std::string findProgram(const std::string& name) {
  const char* path = ::getenv("PATH");
  std::string dirs = std::string(path ? path : "") + ":/usr/local/sbin:/usr/sbin:/sbin";
  std::istringstream in(dirs);
  for (std::string dir; std::getline(in, dir, ':');) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

void stopServer(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

/// The size of a file, 0 when it is not there.
off_t sizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

/// True when one of `logs` says, past the sizes in `from`, that the port was
/// taken. nginx retries a taken port for two and a half seconds before it
/// gives up; the fixture moves to another port at once.
bool saysPortTaken(const std::vector<std::string>& logs, const std::vector<off_t>& from) {
  for (size_t i = 0; i < logs.size(); ++i) {
    if (sizeOf(logs[i]) <= from[i]) continue;
    std::ifstream in(logs[i]);
    in.seekg(from[i]);
    std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "Address already in use" from C servers, "address already in use" from Go.
    if (added.find("ddress already in use") != std::string::npos) return true;
  }
  return false;
}

/// Runs `args` with its output appended to `output` and waits until it owns
/// `port` and answers there; empty, or why not (it is then stopped). `logs`
/// are the files where it may say that the port is taken.
std::string launchServer(std::vector<std::string> args, const std::string& what, const std::string& output, int port,
                         pid_t& pid, const std::function<std::string()>& logTail, const std::vector<std::string>& logs,
                         std::optional<std::pair<uid_t, gid_t>> runAs = std::nullopt) {
  std::string program = findProgram(args[0]);
  if (program.empty()) throw std::runtime_error(what + args[0] + " is not installed (scripts/deps.sh)");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = ::getpid();
  std::vector<off_t> logged;
  for (const std::string& log : logs) logged.push_back(sizeOf(log));

  pid = ::fork();
  if (pid < 0) throw std::runtime_error(what + "fork failed");
  if (pid == 0) {
    // The server dies with the test process, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int null = ::open("/dev/null", O_RDONLY);
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (runAs && (::setgroups(0, nullptr) != 0 || ::setgid(runAs->second) != 0 || ::setuid(runAs->first) != 0))
      ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }

  // Ready when the port answers and the socket there is this server's own.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!(listensOn(pid, port) && answers(port))) {
    int status;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return what + args[0] + " exited at start-up (port " + std::to_string(port) + ")" + logTail();
    }
    if (saysPortTaken(logs, logged)) {
      stopServer(pid);
      return what + args[0] + " found port " + std::to_string(port) + " taken" + logTail();
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stopServer(pid);
      return what + args[0] + " did not start listening on port " + std::to_string(port) + " within 15 s" +
             logTail();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// nginx as a single foreground process (no master, no daemon) so that killing
// the one pid stops it; -e keeps it away from /var/log at start-up. The dav
// module does PUT, DELETE, MKCOL, COPY and MOVE, dav_ext adds PROPFIND and
// OPTIONS; create_full_put_path stays off, as in a stock setup.
std::string nginxConf(const std::string& dir, const std::string& root, int port, const NginxExtras& extras) {
  std::string listen = "    listen 127.0.0.1:" + std::to_string(port) + (extras.tls ? " ssl" : "") + ";\n";
  if (extras.tls)
    listen += "    ssl_certificate " + dir + "/server.pem;\n    ssl_certificate_key " + dir + "/server.key;\n";
  // $request_uri keeps the escapes of the name as the client sent them.
  std::string redirect;
  if (extras.redirect)
    redirect = "    location /old/Koofr {\n"
               "      if ($request_uri ~ \"^/old/Koofr(.*)$\") { return " + std::to_string(extras.redirect) +
               " " + (extras.redirectToLocalhost ? "http://localhost:$server_port" : "") + "/dav/Koofr$1; }\n"
               "    }\n";
  std::string lockZone;
  if (extras.locks)
    lockZone = "  dav_ext_lock_zone zone=jt:1m" +
               (extras.lockSeconds ? " timeout=" + std::to_string(extras.lockSeconds) + "s" : std::string()) + ";\n";
  return "daemon off;\n"
         "master_process off;\n"
         "worker_processes 1;\n"
         "pid " + dir + "/nginx.pid;\n"
         "error_log " + dir + "/error.log info;\n"
         "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\n"
         "events { worker_connections 64; }\n"
         "http {\n"
         "  access_log " + dir + "/access.log;\n"
         "  client_body_temp_path " + dir + "/tmp/body;\n"
         "  proxy_temp_path " + dir + "/tmp/proxy;\n"
         "  fastcgi_temp_path " + dir + "/tmp/fastcgi;\n"
         "  uwsgi_temp_path " + dir + "/tmp/uwsgi;\n"
         "  scgi_temp_path " + dir + "/tmp/scgi;\n"
         "  client_max_body_size 0;\n"
         + lockZone +
         "  server {\n"
         + listen + redirect +
         "    location /dav/Koofr {\n"
         "      alias " + root + ";\n"
         "      auth_basic \"jt\";\n"
         "      auth_basic_user_file " + dir + "/htpasswd;\n"
         "      dav_methods PUT DELETE MKCOL COPY MOVE;\n"
         "      dav_ext_methods PROPFIND OPTIONS" + std::string(extras.locks ? " LOCK UNLOCK;\n" : ";\n") +
         (extras.locks ? "      dav_ext_lock zone=jt;\n" : "") +
         "    }\n"
         "  }\n"
         "}\n";
}

// lighttpd with mod_webdav behind mod_auth. Without a mimetype.assign it sends
// no ETag nor Last-Modified on GET at all; Debian's stock configuration has
// one, so this one has too. Its database keeps write locks (and properties).
std::string lighttpdConf(const std::string& dir, const std::string& root, int port) {
  return "server.modules = (\"mod_alias\", \"mod_auth\", \"mod_authn_file\", \"mod_webdav\")\n"
         "server.bind = \"127.0.0.1\"\n"
         "server.port = " + std::to_string(port) + "\n"
         "server.document-root = \"" + dir + "/www\"\n"
         "server.errorlog = \"" + dir + "/error.log\"\n"
         "server.upload-dirs = (\"" + dir + "/tmp\")\n"
         "mimetype.assign = (\".md\" => \"text/markdown; charset=utf-8\", \"\" => \"application/octet-stream\")\n"
         "alias.url = (\"/dav/Koofr\" => \"" + root + "\")\n"
         "auth.backend = \"plain\"\n"
         "auth.backend.plain.userfile = \"" + dir + "/users\"\n"
         "$HTTP[\"url\"] =~ \"^/dav/Koofr(/|$)\" {\n"
         "  webdav.activate = \"enable\"\n"
         "  webdav.is-readonly = \"disable\"\n"
         "  webdav.sqlite-db-name = \"" + dir + "/tmp/webdav.db\"\n"
         "  auth.require = (\"\" => (\"method\" => \"basic\", \"realm\" => \"jt\", \"require\" => \"valid-user\"))\n"
         "}\n";
}

// Apache with mod_dav_fs behind Basic authentication, as one foreground
// process (-X). Apache refuses to serve as root: a root test run hands the
// server's directories to an unprivileged user, who then runs it.
std::string apacheConf(const std::string& dir, const std::string& root, int port) {
  const std::string mods = "/usr/lib/apache2/modules/";
  std::string conf = "ServerRoot \"" + dir + "\"\n"
                     "ServerName 127.0.0.1\n"
                     "Listen 127.0.0.1:" + std::to_string(port) + "\n"
                     "PidFile \"" + dir + "/apache.pid\"\n"
                     "ErrorLog \"" + dir + "/error.log\"\n"
                     "LogLevel warn\n"
                     "DocumentRoot \"" + dir + "/www\"\n";
  for (const char* m : {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic", "alias",
                        "dav", "dav_fs"})
    conf += std::string("LoadModule ") + m + "_module " + mods + "mod_" + m + ".so\n";
  conf += "DavLockDB \"" + dir + "/tmp/davlock\"\n"
          "Alias /dav/Koofr \"" + root + "\"\n"
          "<Directory \"" + root + "\">\n"
          "  Dav On\n"
          "  AuthType Basic\n"
          "  AuthName jt\n"
          "  AuthUserFile \"" + dir + "/htpasswd\"\n"
          "  Require valid-user\n"
          "</Directory>\n";
  return conf;
}

/// The user an Apache started by root runs as (it will not serve as root).
std::optional<std::pair<uid_t, gid_t>> apacheUser() {
  if (::geteuid() != 0) return std::nullopt;
  struct passwd* pw = ::getpwnam("www-data");
  if (!pw) pw = ::getpwnam("nobody");
  if (!pw) return std::nullopt;
  return std::make_pair(pw->pw_uid, pw->pw_gid);
}

// SabreDAV from Debian's php-sabre-dav on PHP's built-in server, which hands
// every request to this script. Basic authentication against the users file
// (user, then password, one a line). Notices and deprecations of the old
// library on a new PHP would otherwise end up inside the answers.
std::string sabreScript(const std::string& dir, const std::string& root) {
  return "<?php\n"
         "error_reporting(E_ALL & ~E_DEPRECATED & ~E_NOTICE & ~E_WARNING);\n"
         "ini_set('display_errors', '0');\n"
         "set_include_path('/usr/share/php');\n"
         "require 'Sabre/autoload.php';\n"
         "class JtUsers extends Sabre\\DAV\\Auth\\Backend\\AbstractBasic {\n"
         "  protected function validateUserPass($user, $pass) {\n"
         "    $lines = file('" + dir + "/users', FILE_IGNORE_NEW_LINES);\n"
         "    return $user === $lines[0] && $pass === $lines[1];\n"
         "  }\n"
         "}\n"
         "$server = new Sabre\\DAV\\Server(new Sabre\\DAV\\FSExt\\Directory('" + root + "'));\n"
         "$server->setBaseUri('/dav/Koofr/');\n"
         "$server->addPlugin(new Sabre\\DAV\\Auth\\Plugin(new JtUsers(), 'jt'));\n"
         "$server->exec();\n";
}

/// A line of an htdigest file: user:realm:MD5(user:realm:password).
std::string htdigestLine(const std::string& user, const std::string& realm, const std::string& pass) {
  RunResult md5 = runProgram({"openssl", "dgst", "-md5", "-r"}, {.input = user + ":" + realm + ":" + pass});
  if (md5.status != 0 || md5.out.size() < 32) throw std::runtime_error("WebdavServer: openssl dgst failed: " + md5.err);
  return user + ":" + realm + ":" + md5.out.substr(0, 32) + "\n";
}

/// Gives `top` and all below it to the user Apache runs as, if another.
/// Apache drops to its own user: a tree it cannot write would fail the test
/// far from the cause.
void giveToApache(const std::string& top) {
  auto owner = apacheUser();
  if (!owner) return;
  auto give = [&](const std::string& path) {
    if (::chown(path.c_str(), owner->first, owner->second) != 0)
      throw std::runtime_error("WebdavServer: chown " + path + ": " + std::strerror(errno));
  };
  std::error_code ec;
  give(top);
  for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    give(it->path().string());
}

}  // namespace

const char* kindName(DavKind kind) {
  switch (kind) {
    case DavKind::Rclone: return "rclone";
    case DavKind::Nginx: return "nginx";
    case DavKind::Lighttpd: return "lighttpd";
    case DavKind::Apache: return "apache";
    case DavKind::Sabre: return "sabredav";
    case DavKind::Chezdav: return "chezdav";
  }
  return "?";
}

void PrintTo(DavKind kind, std::ostream* os) { *os << kindName(kind); }

WebdavServer::WebdavServer(DavKind kind, std::string user, std::string pass, NginxExtras extras)
    : kind_(kind),
      extras_(extras),
      // chezdav serves a whole directory from "/": the root is two levels down.
      root_(kind == DavKind::Chezdav ? dir_ / "share/dav/Koofr" : dir_ / "root"),
      user_(std::move(user)),
      pass_(std::move(pass)) {
  std::filesystem::create_directories(root_);
  // Tests run side by side: another one's server may take the port between
  // the pick and this server's bind. Then this one exits (or never owns the
  // port) and gets a new port.
  for (int attempt = 1;; ++attempt) {
    port_ = freePort();
    configure();
    std::string failure = launch();
    if (failure.empty()) return;
    if (attempt == 5) throw std::runtime_error(failure);
  }
}

WebdavServer::WebdavServer(std::string user, std::string pass)
    : WebdavServer(DavKind::Rclone, std::move(user), std::move(pass)) {}

WebdavServer::~WebdavServer() { stop(); }

std::string WebdavServer::url() const {
  return (extras_.tls ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) + "/dav/Koofr";
}

std::string WebdavServer::oldUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/old/Koofr"; }

void WebdavServer::makeCertificates() {
  if (::access((dir_ / "server.pem").c_str(), R_OK) == 0) return;
  writeFile(dir_ / "san.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       dir_ / "ca.key", "-out", dir_ / "ca.pem", "-days", "2", "-subj", "/CN=jt test CA"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       dir_ / "server.key", "-out", dir_ / "server.csr", "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", dir_ / "server.csr", "-CA", dir_ / "ca.pem", "-CAkey", dir_ / "ca.key",
       "-CAcreateserial", "-out", dir_ / "server.pem", "-days", "2", "-extfile", dir_ / "san.ext"},
  };
  for (const auto& step : steps) {
    RunResult r = runProgram(step);
    if (r.status != 0) throw std::runtime_error("WebdavServer: " + step[1] + " failed: " + r.err);
  }
}

RewritingProxy::RewritingProxy(int backendPort) {
  ::mkdir((dir_ / "tmp").c_str(), 0700);
  for (int attempt = 1;; ++attempt) {
    port_ = freePort();
    const std::string dir = dir_.path();
    writeFile(dir_ / "nginx.conf",
              "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\n"
              "error_log " + dir + "/error.log info;\nevents { worker_connections 64; }\nhttp {\n"
              "  access_log " + dir + "/access.log;\n"
              "  client_body_temp_path " + dir + "/tmp/body;\n  proxy_temp_path " + dir + "/tmp/proxy;\n"
              "  fastcgi_temp_path " + dir + "/tmp/fastcgi;\n  uwsgi_temp_path " + dir + "/tmp/uwsgi;\n"
              "  scgi_temp_path " + dir + "/tmp/scgi;\n  client_max_body_size 0;\n"
              "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n"
              "    location /mynotes/ { proxy_pass http://127.0.0.1:" + std::to_string(backendPort) +
              "/dav/Koofr/; }\n  }\n}\n");
    std::string failure = launchServer({"nginx", "-c", dir_ / "nginx.conf", "-p", dir, "-e", dir_ / "error.log"},
                                       "RewritingProxy: ", dir_ / "output.log", port_, pid_,
                                       [this] { return "\n" + slurp(dir_ / "error.log"); },
                                       {dir_ / "output.log", dir_ / "error.log"});
    if (failure.empty()) return;
    if (attempt == 5) throw std::runtime_error(failure);
  }
}

RewritingProxy::~RewritingProxy() { stopServer(pid_); }

std::string RewritingProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mynotes"; }

TinyProxy::TinyProxy(std::string user, std::string pass) {
  for (int attempt = 1;; ++attempt) {
    port_ = freePort();
    std::string conf = "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                       "LogLevel Connect\n";
    if (!user.empty()) conf += "BasicAuth " + user + " " + pass + "\n";
    writeFile(dir_ / "tinyproxy.conf", conf);
    std::string failure = launchServer({"tinyproxy", "-d", "-c", dir_ / "tinyproxy.conf"}, "TinyProxy: ",
                                       dir_ / "output.log", port_, pid_, [this] { return "\n" + log(); },
                                       {dir_ / "output.log"});
    if (failure.empty()) return;
    if (attempt == 5) throw std::runtime_error(failure);
  }
}

TinyProxy::~TinyProxy() { stopServer(pid_); }

std::string TinyProxy::url(const std::string& user, const std::string& pass) const {
  std::string credentials = user.empty() ? "" : user + ":" + pass + "@";
  return "http://" + credentials + "127.0.0.1:" + std::to_string(port_);
}

std::string TinyProxy::log() const { return slurp(dir_ / "output.log"); }

void WebdavServer::handOver() {
  if (kind_ == DavKind::Apache) giveToApache(root_);
}

void WebdavServer::configure() {
  for (const char* sub : {"tmp", "www"}) ::mkdir((dir_ / sub).c_str(), 0700);
  switch (kind_) {
    case DavKind::Rclone:
      break;  // everything is on its command line
    case DavKind::Nginx: {
      // nginx reads crypt(3)-style hashes; apr1 is the usual htpasswd format.
      RunResult hash = runProgram({"openssl", "passwd", "-apr1", "-stdin"}, {.input = pass_ + "\n"});
      if (hash.status != 0 || hash.out.empty())
        throw std::runtime_error("WebdavServer: openssl passwd failed: " + hash.err);
      writeFile(dir_ / "htpasswd", user_ + ":" + hash.out);
      if (extras_.tls) makeCertificates();
      writeFile(dir_ / "nginx.conf", nginxConf(dir_.path(), root_, port_, extras_));
      break;
    }
    case DavKind::Lighttpd:
      // The "plain" backend: one user:password line, the password in clear.
      writeFile(dir_ / "users", user_ + ":" + pass_ + "\n");
      writeFile(dir_ / "lighttpd.conf", lighttpdConf(dir_.path(), root_, port_));
      break;
    case DavKind::Apache: {
      RunResult hash = runProgram({"openssl", "passwd", "-apr1", "-stdin"}, {.input = pass_ + "\n"});
      if (hash.status != 0 || hash.out.empty())
        throw std::runtime_error("WebdavServer: openssl passwd failed: " + hash.err);
      writeFile(dir_ / "htpasswd", user_ + ":" + hash.out);
      writeFile(dir_ / "apache.conf", apacheConf(dir_.path(), root_, port_));
      giveToApache(dir_.path());
      break;
    }
    case DavKind::Sabre:
      writeFile(dir_ / "users", user_ + "\n" + pass_ + "\n");
      writeFile(dir_ / "server.php", sabreScript(dir_.path(), root_));
      break;
    case DavKind::Chezdav:
      writeFile(dir_ / "htdigest", htdigestLine(user_, "jt", pass_));
      break;
  }
}

std::vector<std::string> WebdavServer::command() const {
  switch (kind_) {
    case DavKind::Rclone:
      // Files the tests put into root() directly must show at once: no listing
      // cache. The config file is never created: rclone runs on defaults.
      return {"rclone", "serve", "webdav", root_, "--addr", "127.0.0.1:" + std::to_string(port_),
              "--user", user_, "--pass", pass_, "--baseurl", "/dav/Koofr", "--dir-cache-time", "0s",
              "--config", dir_ / "rclone.conf", "--log-file", dir_ / "error.log"};
    case DavKind::Nginx:
      return {"nginx", "-c", dir_ / "nginx.conf", "-p", dir_.path(), "-e", dir_ / "error.log"};
    case DavKind::Lighttpd:
      return {"lighttpd", "-D", "-f", dir_ / "lighttpd.conf"};
    case DavKind::Apache:
      return {"apache2", "-X", "-f", dir_ / "apache.conf", "-d", dir_.path()};
    case DavKind::Sabre:
      return {"php", "-S", "127.0.0.1:" + std::to_string(port_),
              dir_ / "server.php"};
    case DavKind::Chezdav:
      return {"chezdav", "--local", "--no-mdns", "--port", std::to_string(port_), "--path", dir_ / "share",
              "--htdigest", dir_ / "htdigest", "--realm", "jt"};
  }
  return {};
}

std::string WebdavServer::logTail() const {
  std::string text;
  for (const char* name : {"output.log", "error.log"}) {
    std::string content = slurp(dir_ / name);
    if (content == "<missing>" || content.empty()) continue;
    if (content.size() > 2000) content = "..." + content.substr(content.size() - 2000);
    text += std::string("\n--- ") + name + ":\n" + content;
  }
  return text;
}

void WebdavServer::start() {
  if (pid_ > 0) return;
  if (std::string failure = launch(); !failure.empty()) throw std::runtime_error(failure);
}

std::string WebdavServer::launch() {
  return launchServer(command(), std::string("WebdavServer (") + kindName(kind_) + "): ", dir_ / "output.log", port_,
                      pid_, [this] { return logTail(); }, {dir_ / "output.log", dir_ / "error.log"},
                      kind_ == DavKind::Apache ? apacheUser() : std::nullopt);
}

void WebdavServer::stop() { stopServer(pid_); }

}  // namespace jt::test
