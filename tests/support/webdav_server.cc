#include "support/webdav_server.h"

#include <arpa/inet.h>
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

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/run_program.h"

namespace jt::test {
namespace {

bool answers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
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

// nginx as a single foreground process (no master, no daemon) so that killing
// the one pid stops it; -e keeps it away from /var/log at start-up. The dav
// module does PUT, DELETE, MKCOL, COPY and MOVE, dav_ext adds PROPFIND and
// OPTIONS; create_full_put_path stays off, as in a stock setup.
std::string nginxConf(const std::string& dir, const std::string& root, int port) {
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
         "  server {\n"
         "    listen 127.0.0.1:" + std::to_string(port) + ";\n"
         "    location /dav/Koofr {\n"
         "      alias " + root + ";\n"
         "      auth_basic \"jt\";\n"
         "      auth_basic_user_file " + dir + "/htpasswd;\n"
         "      dav_methods PUT DELETE MKCOL COPY MOVE;\n"
         "      dav_ext_methods PROPFIND OPTIONS;\n"
         "    }\n"
         "  }\n"
         "}\n";
}

// lighttpd with mod_webdav behind mod_auth. Without a mimetype.assign it sends
// no ETag nor Last-Modified on GET at all; Debian's stock configuration has
// one, so this one has too.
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

}  // namespace

const char* kindName(DavKind kind) {
  switch (kind) {
    case DavKind::Rclone: return "rclone";
    case DavKind::Nginx: return "nginx";
    case DavKind::Lighttpd: return "lighttpd";
    case DavKind::Apache: return "apache";
  }
  return "?";
}

void PrintTo(DavKind kind, std::ostream* os) { *os << kindName(kind); }

WebdavServer::WebdavServer(DavKind kind, std::string user, std::string pass)
    : kind_(kind), root_(dir_ / "root"), user_(std::move(user)), pass_(std::move(pass)), port_(freePort()) {
  ::mkdir(root_.c_str(), 0700);
  configure();
  start();
}

WebdavServer::WebdavServer(std::string user, std::string pass)
    : WebdavServer(DavKind::Rclone, std::move(user), std::move(pass)) {}

WebdavServer::~WebdavServer() { stop(); }

std::string WebdavServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/dav/Koofr"; }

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
      writeFile(dir_ / "nginx.conf", nginxConf(dir_.path(), root_, port_));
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
      if (auto owner = apacheUser()) {
        std::error_code ec;
        ::chown(dir_.path().c_str(), owner->first, owner->second);
        for (auto it = std::filesystem::recursive_directory_iterator(dir_.path(), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
          ::chown(it->path().c_str(), owner->first, owner->second);
      }
      break;
    }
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
  std::vector<std::string> args = command();
  std::string program = findProgram(args[0]);
  std::string what = std::string("WebdavServer (") + kindName(kind_) + "): ";
  if (program.empty()) throw std::runtime_error(what + args[0] + " is not installed (scripts/deps.sh)");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string output = dir_ / "output.log";
  pid_t parent = ::getpid();
  std::optional<std::pair<uid_t, gid_t>> runAs = kind_ == DavKind::Apache ? apacheUser() : std::nullopt;

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(what + "fork failed");
  if (pid_ == 0) {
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

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!answers(port_)) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error(what + args[0] + " exited at start-up" + logTail());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      throw std::runtime_error(what + args[0] + " did not start listening within 15 s" + logTail());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void WebdavServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace jt::test
