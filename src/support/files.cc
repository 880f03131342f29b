#include "support/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

namespace jt {

/// One path that a fatal signal removes (see holdTempPath).
struct TempSlot {
  enum : int { Free, Writing, Held };
  std::atomic<int> state{Writing};
  TempSlot* next = nullptr;  ///< set before the slot is published, then fixed
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<TempSlot*>::is_always_lock_free);

namespace {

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

// Temporary files are named kTempPrefix + mkstemp's six letters and digits.
// The prefix is more than ".jt-": ".jt-unsent" has that very shape.
constexpr std::string_view kTempPrefix = ".jt-tmp-";

bool isTempName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + 6 || !name.starts_with(kTempPrefix)) return false;
  return std::all_of(name.begin() + kTempPrefix.size(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// A writer holds an exclusive lock on its temporary file from creation to
// rename, so a temporary file whose lock can be taken at once was left by a
// run that was killed: nobody will ever rename or remove it. Each directory
// is looked at once per process.
void sweepLeftovers(const std::string& dir) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(dir).second) return;
  }
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* listing = ::fdopendir(dirFd);
  if (!listing) {
    ::close(dirFd);
    return;
  }
  while (dirent* entry = ::readdir(listing)) {
    if (!isTempName(entry->d_name)) continue;
    int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened, named;
    // Still the same file under that name once locked: a writer may have
    // renamed its own away and another taken the name meanwhile.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
      ::unlinkat(dirFd, entry->d_name, 0);  // before the lock goes with the close
    ::close(fd);
  }
  ::closedir(listing);
}

// ---- temporary files that a fatal signal removes ----
//
// SIGTERM, SIGINT or SIGHUP would end the process with its temporary files
// still there, each as large as the download had grown. A handler can only
// reach what it finds in static storage and may only use async-signal-safe
// calls, so the paths live in slots of a list that only ever grows (a
// handler walks it while threads add to it), each claimed and given back
// through an atomic, never freed.

std::atomic<TempSlot*> gTempSlots{nullptr};
constexpr int kFatalSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Only a temporary file's name is ever removed: a slot read while another
// thread rewrote it cannot name anything else.
bool namesTempFile(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') base = p + 1;
  for (char c : kTempPrefix)
    if (*base++ != c) return false;
  return true;
}

void onFatalSignal(int sig) {
  int saved = errno;
  for (TempSlot* slot = gTempSlots.load(); slot; slot = slot->next)
    if (slot->state.load() == TempSlot::Held && namesTempFile(slot->path)) ::unlink(slot->path);
  // Then the signal does what it would have done: the default action, once
  // the handler returns and the signal is unblocked.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  ::raise(sig);
  errno = saved;
}

// Once per process, for each signal that would end it as things stand: one
// ignored (nohup's SIGHUP) stays ignored, another program's handler stays.
// The editor's wait ignores SIGINT and puts this handler back afterwards.
void catchFatalSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction ours {};
    ours.sa_handler = onFatalSignal;
    ::sigemptyset(&ours.sa_mask);
    for (int sig : kFatalSignals) ::sigaddset(&ours.sa_mask, sig);
    for (int sig : kFatalSignals) {
      struct sigaction now {};
      if (::sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL)
        ::sigaction(sig, &ours, nullptr);
    }
  });
}

/// Puts `path` where a fatal signal finds it; null when it does not fit.
TempSlot* holdTempPath(const std::string& path) {
  if (path.size() >= PATH_MAX) return nullptr;
  catchFatalSignals();
  TempSlot* slot = gTempSlots.load();
  for (; slot; slot = slot->next) {
    int free = TempSlot::Free;
    if (slot->state.compare_exchange_strong(free, TempSlot::Writing)) break;
  }
  if (!slot) {
    slot = new TempSlot;
    slot->next = gTempSlots.load();
    while (!gTempSlots.compare_exchange_weak(slot->next, slot)) {
    }
  }
  ::memcpy(slot->path, path.c_str(), path.size() + 1);
  slot->state.store(TempSlot::Held);
  return slot;
}

void releaseTempPath(TempSlot*& slot) {
  if (slot) slot->state.store(TempSlot::Free);
  slot = nullptr;
}

}  // namespace

std::string errnoText(std::string_view what) {
  int saved = errno;  // building the text may allocate, which may set errno
  return std::string(what) + ": " + strerror(saved);
}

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
  const std::string dir = dirName(path_);
  sweepLeftovers(dir);
  // A short name of its own: the note's name plus a suffix could pass the
  // file system's limit on the length of one name.
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    tmpPath_ = joinDir(dir, ".jt-tmp-XXXXXX");
    fd_ = ::mkostemp(tmpPath_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errnoText("cannot create a temporary file");
      tmpPath_.clear();
      return;
    }
    // Between mkstemp and the lock, another run's sweep may have taken the
    // lock first and removed the file: the lock is granted once it has, and
    // the file then has no name left. Where the file system has no locks,
    // no sweep can remove anything either.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st;
    if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  if (fd_ < 0) {
    error_ = "cannot create a temporary file: it kept disappearing";
    tmpPath_.clear();
    return;
  }
  held_ = holdTempPath(tmpPath_);
}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::abandon() {
  // Removed while still locked, so no sweep ever sees it unlocked.
  if (!tmpPath_.empty()) {
    ::unlink(tmpPath_.c_str());
    tmpPath_.clear();
  }
  releaseTempPath(held_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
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
  // Renamed while still open, so the lock keeps sweeps away up to the end.
  if (::rename(tmpPath_.c_str(), path_.c_str()) != 0) {
    error_ = errnoText("cannot rename into place");
    abandon();
    return false;
  }
  tmpPath_.clear();
  releaseTempPath(held_);
  // The bytes are on disk since fsync; closing can no longer lose them.
  ::close(fd_);
  fd_ = -1;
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

namespace {

std::string notRegular(mode_t mode) {
  const char* kind = S_ISFIFO(mode)  ? "a named pipe"
                     : S_ISCHR(mode) ? "a character device"
                     : S_ISBLK(mode) ? "a block device"
                     : S_ISDIR(mode) ? "a folder"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "something other than a file";
  return std::string("it is ") + kind + ", not a regular file";
}

std::string sizeText(size_t bytes) {
  return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MB" : std::to_string(bytes) + " bytes";
}

}  // namespace

std::optional<std::string> readFile(const std::string& path, std::string* error, size_t limit) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errnoText("cannot open");
    return std::nullopt;
  }
  auto fail = [&](std::string why) -> std::optional<std::string> {
    if (error) *error = std::move(why);
    ::close(fd);
    return std::nullopt;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errnoText("cannot look at it"));
  if (!S_ISREG(st.st_mode)) return fail(notRegular(st.st_mode));
  const std::string tooLarge = "it is larger than " + sizeText(limit);
  if (static_cast<uint64_t>(st.st_size) > limit) return fail(tooLarge);
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoText("cannot read"));
    }
    if (n == 0) break;
    // It may grow while it is read.
    if (out.size() + static_cast<size_t>(n) > limit) return fail(tooLarge);
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A hard link cannot replace anything either.
  if (errno != EINVAL && errno != ENOSYS) return false;
  return ::link(from.c_str(), to.c_str()) == 0 && ::unlink(from.c_str()) == 0;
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
