#include "store/bases.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <vector>

#include "config/config.h"
#include "commands/merge.h"
#include "store/names.h"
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

/// True when a base of that id and `size` bytes is kept in a file of its own.
bool haveBase(const std::string& digest, uint64_t size) {
  struct stat st {};
  return ::lstat(basePath(digest).c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size;
}

// Small texts, most notes, share one file: creating a file per note would
// cost a first sync of many notes as much again as writing the notes. Each
// entry is "<blob id> <size>\n", the bytes, "\n"; entries are only appended,
// and the file is written anew when too many are no longer needed.
constexpr size_t kPackLimit = 64 << 10;

std::string packPath() { return joinPath(basesDir(), "pack"); }

struct PackEntry {
  std::string digest;
  uint64_t at = 0;  ///< where its bytes begin
  uint64_t size = 0;
};

/// The pack, open, and the entries read from its start up to the first that
/// is not whole (a crash while appending).
struct Pack {
  int fd = -1;
  std::vector<PackEntry> entries;
  uint64_t end = 0;  ///< after the last whole entry
  ~Pack() {
    if (fd >= 0) ::close(fd);
  }

  bool open(int flags) {
    fd = ::open(packPath().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    char head[64];
    for (;;) {
      ssize_t n = ::pread(fd, head, sizeof head, static_cast<off_t>(end));
      std::string_view h(head, n > 0 ? static_cast<size_t>(n) : 0);
      size_t lf = h.find('\n');
      if (lf == std::string_view::npos || lf < 42 || lf > 51 || h[40] != ' ' || !isDigest(h.substr(0, 40))) break;
      std::string_view digits = h.substr(41, lf - 41);
      if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) break;
      const uint64_t length = std::stoull(std::string(digits));
      const uint64_t at = end + lf + 1;
      if (length > kPackLimit || at + length + 1 > size) break;
      entries.push_back({std::string(h.substr(0, 40)), at, length});
      end = at + length + 1;
    }
    return true;
  }

  const PackEntry* find(std::string_view digest) const {
    for (const PackEntry& e : entries)
      if (e.digest == digest) return &e;
    return nullptr;
  }

  /// The entry's bytes, when they still have its id.
  std::optional<std::string> read(const PackEntry& e) const {
    std::string bytes(static_cast<size_t>(e.size), '\0');
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(e.at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      done += static_cast<size_t>(n);
    }
    if (blobId(bytes) != e.digest) return std::nullopt;
    return bytes;
  }
};

std::string packEntry(const std::string& digest, std::string_view bytes) {
  return digest + " " + std::to_string(bytes.size()) + "\n" + std::string(bytes) + "\n";
}

bool writeAll(int fd, std::string_view bytes, uint64_t at) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

/// Appends the texts the pack lacks, in one write after its last whole entry.
/// Not flushed: a base is a copy of a text kept elsewhere, and its id is
/// checked on reading, so one that a crash cut short is only missing.
bool addToPack(const std::vector<std::string_view>& texts, std::string* error) {
  if (texts.empty()) return true;
  if (!makeDirs(basesDir(), 0700)) {
    if (error) *error = errnoText("cannot make " + basesDir());
    return false;
  }
  Pack pack;
  if (!pack.open(O_RDWR | O_CREAT)) {
    if (error) *error = errnoText("cannot open " + packPath());
    return false;
  }
  std::set<std::string> have;
  for (const PackEntry& e : pack.entries) have.insert(e.digest);
  std::string more;
  for (std::string_view text : texts) {
    std::string digest = blobId(text);
    if (have.insert(digest).second) more += packEntry(digest, text);
  }
  // What a crash left half-written after the last whole entry goes first.
  if (more.empty() || (::ftruncate(pack.fd, static_cast<off_t>(pack.end)) == 0 && writeAll(pack.fd, more, pack.end)))
    return true;
  if (error) *error = errnoText("cannot write " + packPath());
  return false;
}

/// Writes the pack anew with the entries `needed` names, once those it does
/// not need make up more than a quarter of it: the bases stay about the
/// size of the notes they stand for.
void prunePack(const std::set<std::string>& needed) {
  Pack pack;
  if (!pack.open(O_RDONLY)) return;
  uint64_t live = 0, dead = 0;
  std::set<std::string> seen;
  for (const PackEntry& e : pack.entries) {
    // With its header: a pack of many short texts is mostly headers.
    const uint64_t bytes = e.size + 48;
    if (needed.count(e.digest) && seen.insert(e.digest).second) {
      live += bytes;
    } else {
      dead += bytes;
    }
  }
  if (dead * 4 <= live + dead) return;
  std::string kept;
  seen.clear();
  for (const PackEntry& e : pack.entries) {
    if (!needed.count(e.digest) || !seen.insert(e.digest).second) continue;
    if (std::optional<std::string> bytes = pack.read(e)) kept += packEntry(e.digest, *bytes);
  }
  if (kept.empty()) {
    ::unlink(packPath().c_str());
  } else {
    AtomicFile file(packPath(), 0600);
    (void)(file.ok() && file.write(kept) && file.commit(false));
  }
}

/// Keeps a text larger than the pack takes in a file named by its id.
bool keepAlone(std::string_view bytes, const std::string& digest, std::string* error) {
  if (haveBase(digest, bytes.size())) return true;
  if (!makeDirs(basesDir(), 0700)) {
    if (error) *error = errnoText("cannot make " + basesDir());
    return false;
  }
  AtomicFile file(basePath(digest), 0600);
  if (file.ok() && file.write(bytes) && file.commit(false)) return true;
  if (error) *error = file.error();
  return false;
}

}  // namespace

std::string basesDir() { return joinPath(notesDir, ".jt-base"); }

bool keepBaseBytes(std::string_view bytes, std::string* error) {
  if (bytes.size() > kMergeLimit) return true;
  if (bytes.size() <= kPackLimit) return addToPack({bytes}, error);
  return keepAlone(bytes, blobId(bytes), error);
}

bool keepBases(const std::vector<std::pair<std::string, std::string>>& notes, std::string* error) {
  std::set<std::string> packed;
  {
    Pack pack;
    if (pack.open(O_RDONLY))
      for (const PackEntry& e : pack.entries) packed.insert(e.digest);
  }
  std::vector<std::string> small;
  bool ok = true;
  for (const auto& [name, digest] : notes) {
    if (!isDigest(digest)) continue;
    struct stat st {};
    if (::stat(localPath(name).c_str(), &st) != 0) continue;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > kMergeLimit || (size > kPackLimit ? haveBase(digest, size) : packed.count(digest) > 0)) continue;
    std::optional<std::string> bytes = readSmall(localPath(name), kMergeLimit);
    // Changed since it was recorded: no base.
    if (!bytes || blobId(*bytes) != digest) continue;
    if (bytes->size() > kPackLimit) {
      ok = keepAlone(*bytes, digest, error) && ok;
    } else if (packed.insert(digest).second) {
      small.push_back(std::move(*bytes));
    }
  }
  return addToPack({small.begin(), small.end()}, error) && ok;
}

bool keepBase(const std::string& name, const std::string& digest, std::string* error) {
  return keepBases({{name, digest}}, error);
}

std::optional<std::string> readBase(const std::string& digest) {
  if (!isDigest(digest)) return std::nullopt;
  std::optional<std::string> bytes = readSmall(basePath(digest), kMergeLimit);
  if (bytes && blobId(*bytes) == digest) return bytes;
  // Cut short by a crash: gone, so that the text can be kept again.
  if (bytes) ::unlink(basePath(digest).c_str());
  Pack pack;
  if (!pack.open(O_RDONLY)) return std::nullopt;
  const PackEntry* entry = pack.find(digest);
  return entry ? pack.read(*entry) : std::nullopt;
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
  prunePack(needed);
}

}  // namespace jt
