#include "support/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace jt {
namespace {

std::string errnoText(const char* what) { return std::string(what) + ": " + strerror(errno); }

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
ssize_t readAt(int fd, char* buf, size_t size, off_t offset) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, buf + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// True when the regular file open at `fd` holds exactly the bytes that
// `next` hands out chunk by chunk (each call fills `buf` up to `size` bytes
// from `offset`, returning how many, or -1 on an error).
template <typename Next>
bool fileEquals(int fd, off_t expectedSize, Next next) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != expectedSize) return false;
  char mine[65536], theirs[65536];
  for (off_t offset = 0; offset < expectedSize;) {
    ssize_t a = readAt(fd, mine, sizeof mine, offset);
    ssize_t b = next(theirs, sizeof theirs, offset);
    if (a <= 0 || a != b || ::memcmp(mine, theirs, static_cast<size_t>(a)) != 0) return false;
    offset += a;
  }
  return true;
}

std::string joinDir(const std::string& dir, const char* name) { return dir == "/" ? "/" + std::string(name) : dir + "/" + name; }

}  // namespace

mode_t currentUmask() {
  // umask can only be read by setting it; do it once, before any thread exists.
  static const mode_t mask = [] {
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

AtomicFile::AtomicFile(std::string path, mode_t newMode) : path_(std::move(path)), newMode_(newMode) {
  // A note kept as a link to a file elsewhere stays a link: the file it points
  // to is the one replaced.
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path_.c_str(), nullptr)) {
      path_ = real;
      ::free(real);
    }
  }
  // A short name of its own: the note's name plus a suffix could pass the
  // file system's limit on the length of one name.
  tmpPath_ = joinDir(dirName(path_), ".jt-XXXXXX");
  fd_ = ::mkstemp(tmpPath_.data());
  if (fd_ < 0) {
    error_ = errnoText("cannot create a temporary file");
    tmpPath_.clear();
  }
}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tmpPath_.empty()) {
    ::unlink(tmpPath_.c_str());
    tmpPath_.clear();
  }
}

bool AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errnoText("cannot write");
      abandon();
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool AtomicFile::truncate() {
  if (fd_ < 0) return false;
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    error_ = errnoText("cannot start the file over");
    abandon();
    return false;
  }
  return true;
}

bool AtomicFile::matchesTarget() const {
  if (fd_ < 0) return false;
  struct stat mine;
  if (::fstat(fd_, &mine) != 0) return false;
  int target = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (target < 0) return false;
  bool same = fileEquals(target, mine.st_size,
                         [&](char* buf, size_t size, off_t offset) { return readAt(fd_, buf, size, offset); });
  ::close(target);
  return same;
}

bool AtomicFile::commit(bool flush) {
  if (fd_ < 0) return false;
  struct stat st;
  mode_t mode = (::stat(path_.c_str(), &st) == 0) ? (st.st_mode & 07777) : (newMode_ & ~currentUmask());
  if (::fchmod(fd_, mode) != 0) {
    error_ = errnoText("cannot set the mode");
    abandon();
    return false;
  }
  if (flush && ::fsync(fd_) != 0) {
    error_ = errnoText("cannot flush");
    abandon();
    return false;
  }
  if (::close(fd_) != 0) {
    fd_ = -1;
    error_ = errnoText("cannot close");
    abandon();
    return false;
  }
  fd_ = -1;
  if (::rename(tmpPath_.c_str(), path_.c_str()) != 0) {
    error_ = errnoText("cannot rename into place");
    abandon();
    return false;
  }
  tmpPath_.clear();
  return true;
}

bool replaceFile(const std::string& path, std::string_view content, mode_t newMode, std::string* error) {
  if (int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    bool same = fileEquals(fd, static_cast<off_t>(content.size()), [&](char* buf, size_t size, off_t offset) {
      size_t n = std::min(size, content.size() - static_cast<size_t>(offset));
      ::memcpy(buf, content.data() + offset, n);
      return static_cast<ssize_t>(n);
    });
    ::close(fd);
    if (same) return true;
  }
  AtomicFile file(path, newMode);
  if (file.write(content) && file.commit()) return true;
  if (error) *error = file.error();
  return false;
}

std::optional<std::string> readFile(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errnoText("cannot open");
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errnoText("cannot read");
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool makeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != "/") makeDirs(parent, mode);
  if (::mkdir(path.c_str(), mode) == 0) return true;
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string dirName(const std::string& path) {
  if (path.empty()) return ".";
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  while (slash > 0 && path[slash - 1] == '/') --slash;
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace jt
