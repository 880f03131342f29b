#include "support/webdav_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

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

}  // namespace

WebdavServer::WebdavServer(std::string user, std::string pass)
    : root_(dir_ / "root"), user_(std::move(user)), pass_(std::move(pass)), port_(freePort()) {
  ::mkdir(root_.c_str(), 0700);
  start();
}

WebdavServer::~WebdavServer() { stop(); }

std::string WebdavServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/dav/Koofr"; }

void WebdavServer::start() {
  if (pid_ > 0) return;
  std::string addr = "127.0.0.1:" + std::to_string(port_);
  std::string configFile = dir_ / "rclone.conf";  // never created: rclone runs on defaults
  std::string log = dir_ / "rclone.log";
  // Files the tests put into root() directly must show at once: no listing cache.
  std::vector<std::string> args = {"rclone", "serve", "webdav", root_, "--addr", addr, "--user", user_,
                                   "--pass", pass_, "--baseurl", "/dav/Koofr", "--dir-cache-time", "0s",
                                   "--config", configFile, "--log-file", log};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = ::getpid();

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("WebdavServer: fork failed");
  if (pid_ == 0) {
    // The server dies with the test process, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp("rclone", argv.data());
    ::_exit(127);
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!answers(port_)) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("WebdavServer: rclone exited; see " + log);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      throw std::runtime_error("WebdavServer: rclone did not start; see " + log);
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
