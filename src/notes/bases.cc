#include "notes/bases.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "config/config.h"
#include "notes/merge.h"
#include "notes/names.h"
#include "support/digest.h"
#include "support/files.h"

namespace jt {
namespace {

bool isDigest(std::string_view d) {
  return d.size() == 40 && std::all_of(d.begin(), d.end(), [](unsigned char c) {
           return std::isdigit(c) || (c >= 'a' && c <= 'f');
         });
}

std::string basePath(const std::string& digest) { return joinPath(basesDir(), digest); }

/// Reads a small regular file that is no link; nothing when it is larger
/// than `limit`, or is anything else.
std::optional<std::string> readSmall(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= limit) {
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done == bytes.size()) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

/// True when a base of that id and `size` bytes is kept already.
bool haveBase(const std::string& digest, uint64_t size) {
  struct stat st {};
  return ::lstat(basePath(digest).c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size;
}

}  // namespace

std::string basesDir() { return joinPath(notesDir, ".jt-base"); }

bool keepBaseBytes(std::string_view bytes, std::string* error) {
  if (bytes.size() > kMergeLimit) return true;
  const std::string digest = blobId(bytes);
  if (haveBase(digest, bytes.size())) return true;
  if (!makeDirs(basesDir(), 0700)) {
    if (error) *error = errnoText("cannot make " + basesDir());
    return false;
  }
  // Not flushed: a base is a copy of a text kept elsewhere, and its id is
  // checked on reading, so one that a crash cut short is only missing.
  AtomicFile file(basePath(digest), 0600);
  if (file.ok() && file.write(bytes) && file.commit(false)) return true;
  if (error) *error = file.error();
  return false;
}

bool keepBase(const std::string& name, const std::string& digest, std::string* error) {
  if (!isDigest(digest)) return true;
  struct stat st {};
  if (::stat(localPath(name).c_str(), &st) != 0 || haveBase(digest, static_cast<uint64_t>(st.st_size))) return true;
  std::optional<std::string> bytes = readSmall(localPath(name), kMergeLimit);
  // A note too large to merge, or changed since it was recorded: no base.
  if (!bytes || blobId(*bytes) != digest) return true;
  return keepBaseBytes(*bytes, error);
}

std::optional<std::string> readBase(const std::string& digest) {
  if (!isDigest(digest)) return std::nullopt;
  std::optional<std::string> bytes = readSmall(basePath(digest), kMergeLimit);
  if (bytes && blobId(*bytes) == digest) return bytes;
  // Cut short by a crash: gone, so that the text can be kept again.
  if (bytes) ::unlink(basePath(digest).c_str());
  return std::nullopt;
}

void pruneBases(const std::set<std::string>& needed) {
  DIR* dir = ::opendir(basesDir().c_str());
  if (!dir) return;
  int fd = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    std::string_view file = entry->d_name;
    // Only the files this module writes: anything else is not ours to remove.
    if (isDigest(file) && needed.count(std::string(file)) == 0) ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace jt
