/*
 * Gives tests scratch directories, small helpers to read, write and list files, and TCP sockets on
 * 127.0.0.1. Set-up that cannot go on throws (the temporary directory, a free port, a held port),
 * while the listening and connecting helpers return -1 and leave the decision to the caller. The
 * socket code shares one address builder, where port 0 asks the kernel for a free port and
 * getsockname then tells which it gave. Directory walks come in two sorts: those that may meet
 * vanishing or unreadable entries carry an error_code, the others throw.
 */
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "store/store.h"

namespace jt::test {

std::string thisMachinePart() {
  // Zeroed and filled to one byte less than its size, so the name ends in a NUL even if
  // gethostname cuts it short.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return conflictMachinePart(host);
}

// An empty TMPDIR counts as unset. mkdtemp writes the real name over the six X's in place, so
// `pattern` must be a writable string and is copied to path_ only afterwards.
TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/jt-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Errors go into `ec` and are dropped: a destructor that throws would end the whole test program.
TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The walk opens a directory when it is incremented past it, so rights added here are in place
    // before it descends. The bits are added to those already set.
    if (it->is_directory(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// permissions() replaces the whole mode by default, so whatever the umask left for group and
// others is gone afterwards. The content is written before the mode is narrowed.
void writePrivateFile(const std::string& path, const std::string& content) {
  writeFile(path, content);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// 0 gives today. The date is that of the local time zone, so a test that changes TZ changes the
// result too.
std::string localDay(int daysAgo) {
  time_t when = time(nullptr) - static_cast<time_t>(daysAgo) * 86400;
  struct tm tm {};
  localtime_r(&when, &tm);
  char day[16];
  strftime(day, sizeof day, "%Y-%m-%d", &tm);
  return day;
}

std::map<std::string, std::string> trashFiles(const std::string& notesDir) {
  std::map<std::string, std::string> out;
  const std::filesystem::path trash = notesDir + "/.jt-trash";
  std::error_code ec;
  // A notes directory that has no trash yet gives an empty map; the iterator below would throw on
  // it.
  if (!std::filesystem::is_directory(trash, ec)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(trash))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), trash).string()] = slurp(e.path().string());
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::pair<std::string, uintmax_t>> tempFilesBelow(const std::string& dir) {
  std::vector<std::pair<std::string, uintmax_t>> out;
  std::error_code ec;
  // The files come and go while jt runs: each step tolerates one gone.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->path().filename().string().starts_with(".jt-tmp-")) continue;
    // Kept apart from `ec`, which ends the loop: a file that vanishes between being listed and
    // being measured is left out, and the walk goes on.
    std::error_code sizeError;
    uintmax_t size = std::filesystem::file_size(it->path(), sizeError);
    if (!sizeError) out.emplace_back(it->path().string(), size);
  }
  return out;
}

// A final line end adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives "a", "",
// "b". A '\r' before the '\n' stays in the line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> entriesBelow(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    out.push_back(std::filesystem::relative(e.path(), dir).string());
  // Directory iteration has no fixed order; sorting lets a test compare the list with a literal
  // one.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

}  // namespace

// The socket is closed before the number is returned, so nothing reserves the port. A test that
// needs it kept out of other hands uses ClosedPort.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// The caller owns the returned descriptor. `bound` may be null and is written on success alone.
// The kernel queues connections from listen() on, so a client can connect before the first accept.
int listenOnLoopback(int port, int* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(port);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  if (bound) *bound = ntohs(addr.sin_port);
  return fd;
}

int connectToLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Without SO_REUSEADDR first, which shuts out every other socket. A stopped
// server's port may still have connections in TIME_WAIT, which fails that
// bind; bound with SO_REUSEADDR it still keeps bind(0) from choosing it.
ClosedPort::ClosedPort(int port) {
  sockaddr_in addr = loopback(port);
  // `reuse` is both the pass and the option's value: pass 0 binds without the option, pass 1 sets
  // it to 1. Each pass takes a new socket, and the one that failed is closed.
  for (int reuse : {0, 1}) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      fd_ = fd;
      break;
    }
    close(fd);
  }
  // Reached when both binds failed, and also when no socket could be made.
  if (fd_ < 0) throw std::runtime_error("cannot hold port " + std::to_string(port) + " on 127.0.0.1");
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() { close(fd_); }

}  // namespace jt::test
