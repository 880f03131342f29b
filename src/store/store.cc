#include "store/store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "config/config.h"
#include "config/setup.h"
#include "store/bases.h"
#include "store/names.h"
#include "store/state.h"
#include "store/trash.h"
#include "remote/engine.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/io.h"
#include "support/text.h"

namespace jt {
namespace {

std::string lockPath() { return joinPath(notesDir, ".jt-lock"); }

// New notes get the mode each engine always gave them (less the umask).
mode_t newNoteMode() { return currentEngine().newNoteMode; }

// A lock that cannot be had must stop the command: going on without it
// would let another run pull over a note open in an editor.
[[noreturn]] void refuseLock(const std::string& why) {
  throw StoreRefusal("cannot use the lock file " + lockPath() + " (" + why + "); nothing was changed");
}

int openLockFile() {
  std::string path = lockPath();
  // The notes directory may not exist yet on a first run.
  makeDirs(notesDir, 0700);
  // Never created or locked through a link, somewhere out of the notes directory.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) refuseLock(errno == ELOOP ? "it is a symbolic link" : strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    refuseLock("it is not a regular file");
  }
  return fd;
}

// Where a note's "open in an editor" mark lives in the lock file: one byte
// chosen by its name (two names sharing a byte only make each other wait).
off_t markOffset(const std::string& name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : noteKey(name)) h = (h ^ c) * 16777619u;
  return 1 + static_cast<off_t>(h & 0x3fffffff);
}

bool isLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

/// jt's own files and folders in the notes directory are never links: a
/// write, a move into the trash or a lock through one would land outside.
void refuseLinkedOwnFiles() {
  std::vector<std::string> paths{statePath(), unsentPath(), trashDir(), basesDir()};
  if (DIR* trash = ::opendir(trashDir().c_str())) {
    while (struct dirent* e = ::readdir(trash))
      if (e->d_name[0] != '.') paths.push_back(joinPath(trashDir(), e->d_name));
    ::closedir(trash);
  }
  for (const std::string& path : paths)
    if (isLink(path))
      throw StoreRefusal(path + " is a symbolic link, and jt keeps its own files inside " + notesDir +
                         " only; nothing was changed");
}

struct flock markRange(const std::string& name, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = markOffset(name);
  fl.l_len = 1;
  return fl;
}

// A folder left empty by a note that went goes too, as it does on the
// remote, where a folder lives only as long as it holds a note. rmdir stops
// at the first one that still holds something; the notes directory stays.
void removeEmptiedFolders(const std::string& path) {
  for (std::string dir = dirName(path); dir.starts_with(notesDir + "/") && ::rmdir(dir.c_str()) == 0;)
    dir = dirName(dir);
}

}  // namespace

LocalNote readLocal(const std::string& name) {
  LocalNote note;
  std::string path = localPath(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      note.exists = true;
      note.error = errnoText("cannot look at " + name);
    }
    return note;
  }
  note.exists = true;
  if (!S_ISREG(st.st_mode)) {
    note.error = name + " is not a regular file";
    return note;
  }
  FileDigest digest = digestFile(path, DigestKind::GitBlob);
  if (!digest.complete) {
    note.error = "cannot read " + name;
    return note;
  }
  note.digest = digest.hex;
  return note;
}

struct NoteWriter::Impl {
  std::string name;
  std::string path;
  std::optional<AtomicFile> file;
  BlobIdStream hash;
  std::string error;
  // The file whose bytes are in the trash already, so that the commit of a
  // batch links nothing twice; and whether that link is on disk.
  std::optional<struct stat> kept;
  bool keptDurable = false;

  /// Keeps what the note's file holds in the trash before the download
  /// takes its place. `compare`: first see whether those are the download's
  /// bytes, which need no keeping.
  bool keepDisplaced(bool durable, bool compare, std::string* error) {
    struct stat st;
    // Nothing there (a new note), or nothing with bytes of its own (a link
    // that leads nowhere): nothing is displaced.
    if (::lstat(file->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    const bool same = kept && kept->st_dev == st.st_dev && kept->st_ino == st.st_ino;
    if (same && (keptDurable || !durable)) return true;
    if (!same && compare && file->matchesTarget()) return true;
    if (!linkIntoTrash(file->path(), name, durable, nullptr, error)) return false;
    kept = st;
    keptDurable = durable;
    return true;
  }

  bool start(std::optional<uint64_t> size) {
    if (!file) {
      file.emplace(path, newNoteMode());
    } else {
      file->truncate();
    }
    if (!file->ok()) {
      error = file->error();
      return false;
    }
    // Without a size the id is taken from the file as written.
    return hash.start(size, file->fd());
  }

  bool write(std::string_view bytes) {
    if (!file || !file->write(bytes)) {
      error = file ? file->error() : "nothing to write to";
      return false;
    }
    return hash.update(bytes);
  }

  std::string finish() {
    if (!file || !file->ok()) {
      if (error.empty()) error = "nothing was written";
      return {};
    }
    std::string id = hash.finish();
    if (id.empty())
      error = hash.sized() ? "the answer did not hold as many bytes as it announced"
                           : errnoText("cannot read back the download");
    return id;
  }
};

NoteWriter::NoteWriter(const std::string& name) : impl_(std::make_unique<Impl>()) {
  impl_->name = name;
  impl_->path = localPath(name);
  makeNoteDirs(name);
  sink_.start = [this](std::optional<uint64_t> size) { return impl_->start(size); };
  sink_.write = [this](std::string_view bytes) { return impl_->write(bytes); };
  sink_.finish = [this] {
    digest_ = impl_->finish();
    return digest_;
  };
  sink_.error = [this] { return impl_->error; };
}

NoteWriter::~NoteWriter() = default;

std::optional<std::string> NoteWriter::bytes(size_t limit) const {
  if (!impl_->file || !impl_->file->ok()) return std::nullopt;
  struct stat st;
  const int fd = impl_->file->fd();
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > limit) return std::nullopt;
  std::string out(static_cast<size_t>(st.st_size), '\0');
  for (size_t done = 0; done < out.size();) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return out;
}

bool NoteWriter::keepReplaced(std::string* error) {
  if (!impl_->file || !impl_->file->ok()) return true;  // commit() says why nothing can be put in place
  return impl_->keepDisplaced(false, true, error);
}

bool NoteWriter::commit(bool durable, std::string* error) {
  if (!impl_->file || !impl_->file->ok()) {
    if (error) *error = impl_->error.empty() ? "nothing was downloaded" : impl_->error;
    return false;
  }
  // Already the same bytes: no rename, and the file keeps its time stamps.
  if (impl_->file->matchesTarget()) {
    impl_->file->abandon();
    return true;
  }
  // The old bytes are safe in the trash before the new ones can take their
  // name; a crash in between leaves the note as it was and a spare link to it.
  if (!impl_->keepDisplaced(durable, false, error)) return false;
  if (impl_->file->commit(durable)) return true;
  if (error) *error = impl_->file->error();
  return false;
}

struct NoteReader::Hash {
  BlobHasher hasher;
};

NoteReader::NoteReader(const std::string& name) : hash_(std::make_unique<Hash>()) {
  std::string path = localPath(name);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd_ < 0) {
    error_ = errnoText("cannot open the local copy");
  } else if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = "the local copy is not a regular file";
    ::close(fd_);
    fd_ = -1;
  } else {
    size_ = static_cast<uint64_t>(st.st_size);
  }
  hash_->hasher.start(size_);
  source_.size = size_;
  source_.read = [this](char* buf, size_t max) -> long {
    size_t want = static_cast<size_t>(std::min<uint64_t>(max, size_ - done_));
    if (want == 0) return 0;
    for (;;) {
      ssize_t n = ::read(fd_, buf, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errnoText("cannot read the local copy");
        return -1;
      }
      if (n == 0) {
        error_ = "the local copy became shorter while it was sent";
        return -1;
      }
      hash_->hasher.update(std::string_view(buf, static_cast<size_t>(n)));
      done_ += static_cast<uint64_t>(n);
      return n;
    }
  };
  source_.rewind = [this] {
    if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return false;
    done_ = 0;
    digest_.clear();
    hash_->hasher.start(size_);
    return true;
  };
  source_.error = [this] { return error_; };
}

NoteReader::~NoteReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::string NoteReader::digest() {
  if (digest_.empty() && fd_ >= 0 && done_ == size_) digest_ = hash_->hasher.finish();
  return digest_;
}

namespace {

/// Copies the note's bytes into `file`; `last` gets the last byte copied.
bool copyNoteInto(const std::string& path, AtomicFile& file, std::optional<char>& last, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *error = errnoText("cannot open " + path);
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) *error = path + " is not a regular file";
  char buf[1 << 16];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errnoText("cannot read " + path);
      ok = false;
    }
    if (n <= 0) break;
    last = buf[n - 1];
    ok = file.write(std::string_view(buf, static_cast<size_t>(n)));
    if (!ok) *error = file.error();
  }
  ::close(fd);
  return ok;
}

/// Flushes the folders from the one holding `path` up to the notes
/// directory, so that a name just given there stays.
bool flushNoteFolders(const std::string& path, std::string* error) {
  for (std::string dir = dirName(path);; dir = dirName(dir)) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (!ok) *error = errnoText("cannot flush the folder " + dir);
    if (fd >= 0) ::close(fd);
    if (!ok) return false;
    if (dir.size() <= notesDir.size() || !dir.starts_with(notesDir)) return true;
  }
}

}  // namespace

bool appendLine(const std::string& name, std::string_view text, std::string* error) {
  const std::string path = localPath(name);
  if (!makeNoteDirs(name)) {
    *error = errnoText("cannot make the folder of " + name);
    return false;
  }
  AtomicFile file(path, newNoteMode());
  if (!file.ok()) {
    *error = file.error();
    return false;
  }
  std::optional<char> last;
  if (!copyNoteInto(path, file, last, error)) return false;
  bool ok = (!last || *last == '\n' || file.write("\n")) && file.write(text) &&
            (text.ends_with('\n') || file.write("\n"));
  // Folders made for a new note are on disk before it takes its name there.
  if (!ok || !flushNoteFolders(dirName(path), error)) {
    if (!ok) *error = file.error();
    return false;
  }
  if (!file.commit(true)) {
    *error = file.error();
    return false;
  }
  return flushNoteFolders(path, error);
}

bool flushAll(std::string* error) {
  int fd = ::open(notesDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) {
    if (error) *error = errnoText("cannot flush the notes to disk");
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

namespace {

constexpr std::string_view kAsidePrefix = ".jt-deleting-";

/// Why a regular file that looks meant as a note is not one; empty for any other file.
std::string notANote(const std::string& rel) {
  if (rel.ends_with(".md")) {
    std::string why = nameProblem(rel);
    return why.empty() ? "that name cannot be a note" : why;
  }
  return asciiLower(rel).ends_with(".md") ? "notes end in .md" : "";
}

/// The notes below `dir` into `out`; with `aside`, instead the notes whose
/// file a delete set aside there. Files passed over that look meant as
/// notes go into `skipped`, when given.
void walkNotes(const std::string& dir, const std::string& prefix, std::vector<std::string>& out, bool aside = false,
               std::vector<SkippedFile>* skipped = nullptr) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string base = e->d_name;
    const bool setAside = base.starts_with(kAsidePrefix);
    if (base.starts_with(".") && !setAside) continue;
    std::string rel = prefix + (setAside ? base.substr(kAsidePrefix.size()) : base);
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && !setAside) {
      walkNotes(dir + "/" + base, rel + "/", out, aside, skipped);
    } else if (S_ISREG(st.st_mode) && setAside == aside && acceptableListedName(rel)) {
      out.push_back(std::move(rel));
    } else if (S_ISREG(st.st_mode) && !setAside && skipped) {
      if (std::string why = notANote(rel); !why.empty()) skipped->push_back({std::move(rel), std::move(why)});
    }
  }
  ::closedir(d);
}

}  // namespace

std::vector<std::string> listLocalNotes(std::vector<SkippedFile>* skipped) {
  std::vector<std::string> out;
  walkNotes(notesDir, "", out, false, skipped);
  std::sort(out.begin(), out.end());
  if (skipped)
    std::sort(skipped->begin(), skipped->end(), [](const SkippedFile& a, const SkippedFile& b) { return a.name < b.name; });
  return out;
}

std::vector<std::string> notesSetAside() {
  std::vector<std::string> out;
  walkNotes(notesDir, "", out, true);
  std::sort(out.begin(), out.end());
  return out;
}

bool throughLink(const std::string& name) {
  std::string path = localPath(name);
  struct stat st;
  // Every step from the note up to (not including) the notes directory.
  while (path.size() > notesDir.size() && path.starts_with(notesDir)) {
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
    path = dirName(path);
  }
  return false;
}

bool nameTooLong(const std::string& name) {
  const std::string path = localPath(name);
  if (path.size() >= PATH_MAX) return true;
  long max = ::pathconf(notesDir.c_str(), _PC_NAME_MAX);
  if (max <= 0) max = NAME_MAX;
  std::string_view rest = std::string_view(path).substr(std::min(path.size(), notesDir.size()));
  for (size_t at = 0; at < rest.size();) {
    size_t end = std::min(rest.find('/', at), rest.size());
    if (end - at > static_cast<size_t>(max)) return true;
    at = end + 1;
  }
  return false;
}

bool trashLocal(const std::string& name, std::string* error, std::string* where) {
  const std::string from = localPath(name);
  if (!moveIntoTrash(from, name, where, error)) return false;
  removeEmptiedFolders(from);
  return true;
}

std::string asidePath(const std::string& name) {
  std::string path = localPath(name);
  size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + std::string(kAsidePrefix) + path.substr(slash + 1);
}

SetAside::SetAside(const std::string& name) : name_(name), path_(localPath(name)), aside_(asidePath(name)) {
  moved_ = ::rename(path_.c_str(), aside_.c_str()) == 0;
  if (!moved_) error_ = errnoText("cannot move the local copy aside");
}

SetAside::SetAside(const std::string& name, LeftBehind)
    : name_(name), path_(localPath(name)), aside_(asidePath(name)) {
  struct stat st;
  moved_ = ::lstat(aside_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

SetAside::~SetAside() {
  if (moved_) restore();
}

bool SetAside::commit() {
  if (!moved_) return false;
  if (!moveIntoTrash(aside_, name_, &trashed_, &error_)) {
    std::string why = error_;
    // Not hidden under the aside name: back where the user looks for it.
    if (restore()) error_ = why;
    return false;
  }
  moved_ = false;
  removeEmptiedFolders(path_);
  return true;
}

bool SetAside::keepAs(const std::string& name) {
  std::string to = localPath(name);
  if (!renameNoReplace(aside_, to)) {
    error_ = errnoText("cannot move " + aside_ + " to " + to);
    return false;
  }
  moved_ = false;
  return true;
}

bool SetAside::restore() {
  if (!moved_) return true;
  // A file made at the note's path meanwhile is not replaced.
  if (!renameNoReplace(aside_, path_)) {
    error_ = errnoText("cannot put the local copy back from " + aside_);
    return false;
  }
  moved_ = false;
  return true;
}

bool makeNoteDirs(const std::string& name) { return makeDirs(dirName(localPath(name)), 0700); }

bool moveLocal(const std::string& from, const std::string& to, std::string* error) {
  std::string src = localPath(from), dst = localPath(to);
  if (!makeNoteDirs(to)) {
    if (error) *error = errnoText("cannot create the folder for " + to);
    return false;
  }
  if (renameNoReplace(src, dst)) return true;
  if (error) *error = errno == EEXIST ? to + " exists already" : errnoText("cannot rename the local copy");
  return false;
}

std::string conflictMachinePart(std::string_view host) {
  host = host.substr(0, host.find('.'));
  std::string part;
  for (char c : host) {
    char low = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    bool kept = (low >= 'a' && low <= 'z') || (low >= '0' && low <= '9');
    if (kept) {
      part += low;
    } else if (!part.empty() && !part.ends_with('-')) {
      part += '-';
    }
    if (part.size() == 12) break;
  }
  while (part.ends_with('-')) part.pop_back();
  return part.empty() ? "host" : part;
}

std::string conflictName(const std::string& name, const std::vector<std::string>& taken) {
  std::string stem = name.ends_with(".md") ? name.substr(0, name.size() - 3) : name;
  // Two machines resolving one note in the same second must not pick the
  // same name: the machine's own part sets them apart.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::string base = stem + ".conflict-" + conflictMachinePart(host) + localTime("-%Y%m%d-%H%M%S", time(nullptr));
  std::string candidate = base + ".md";
  auto isTaken = [&](const std::string& c) {
    return pathExists(localPath(c)) || std::find(taken.begin(), taken.end(), c) != taken.end();
  };
  for (int n = 2; isTaken(candidate); ++n) candidate = base + "-" + std::to_string(n) + ".md";
  return candidate;
}

StoreLock::StoreLock() {
  fd_ = openLockFile();
  try {
    refuseLinkedOwnFiles();
  } catch (...) {
    ::close(fd_);
    throw;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
  if (errno != EWOULDBLOCK) {
    std::string why = strerror(errno);
    ::close(fd_);
    refuseLock(why);
  }
  showStatus("Waiting for another jt run to finish...");
  int rc;
  while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  clearStatus();
  if (rc != 0) {
    std::string why = strerror(errno);
    ::close(fd_);
    refuseLock(why);
  }
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);
}

EditorMark::EditorMark(const std::string& name) {
  fd_ = openLockFile();
  struct flock fl = markRange(name, F_WRLCK);
  held_ = ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
  if (!held_ && errno != EAGAIN && errno != EACCES) {
    std::string why = strerror(errno);
    ::close(fd_);
    fd_ = -1;
    refuseLock(why);
  }
}

EditorMark::~EditorMark() {
  if (fd_ >= 0) ::close(fd_);
}

bool openElsewhere(const std::string& name) {
  // A sync asks this for every note: one descriptor for the whole run.
  static std::string path;
  static int fd = -1;
  if (fd < 0 || path != lockPath()) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    fd = openLockFile();
    path = lockPath();
  }
  struct flock fl = markRange(name, F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) refuseLock(strerror(errno));
  return fl.l_type != F_UNLCK;
}

}  // namespace jt
