#include "store/trash.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "config/config.h"
#include "store/names.h"
#include "support/files.h"
#include "support/text.h"

namespace jt {
namespace {

/// Today's trash folder, by the local date (as the user reads the calendar).
std::string todaysFolder() { return joinPath(trashDir(), localTime("%Y-%m-%d", time(nullptr))); }

/// A path in `day` for the note `name`: its own name, or "-2", "-3"... before
/// ".md" when that is taken. With `same`, a name that is that very file
/// already is the answer (`*found` set).
std::string trashPath(const std::string& day, const std::string& name, const struct stat* same, bool* found) {
  std::string path = joinPath(day, name);
  const std::string stem = path.substr(0, path.size() - 3);
  struct stat st;
  for (int n = 2; ::lstat(path.c_str(), &st) == 0; ++n) {
    if (same && st.st_dev == same->st_dev && st.st_ino == same->st_ino) {
      *found = true;
      return path;
    }
    path = stem + "-" + std::to_string(n) + ".md";
  }
  return path;
}

bool makeTrashFolder(const std::string& path, std::string* error) {
  if (makeDirs(dirName(path), 0700)) return true;
  if (error) *error = errnoText("cannot create the trash folder " + dirName(path));
  return false;
}

/// A copy of the file at `from` as the new file `to`, for a file system
/// without hard links (or a note that is a link to another one).
bool copyInto(const std::string& from, const std::string& to, bool durable, std::string* error) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (error) *error = errnoText("cannot read the local copy to keep it in the trash");
    return false;
  }
  AtomicFile out(to, 0600);
  char buf[65536];
  bool ok = out.ok();
  for (ssize_t n; ok && (n = ::read(in, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 && out.write(std::string_view(buf, static_cast<size_t>(n)));
  }
  const int readErrno = errno;
  ::close(in);
  if (ok && out.commit(durable)) return true;
  errno = readErrno;
  if (error) *error = out.error().empty() ? errnoText("cannot copy the local copy into the trash") : out.error();
  return false;
}

/// Flushes the folders from the one holding `path` up to the notes
/// directory: the names made there are on disk afterwards.
bool flushFolders(const std::string& path, std::string* error) {
  for (std::string dir = dirName(path);; dir = dirName(dir)) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (!ok && error) *error = errnoText("cannot flush the trash folder " + dir);
    if (fd >= 0) ::close(fd);
    if (!ok) return false;
    if (dir.size() <= notesDir.size() || !dir.starts_with(notesDir)) return true;
  }
}

/// Days since 1970-01-01 of a day folder's name, "YYYY-MM-DD"; nothing for
/// any other name.
std::optional<long> dayNumber(std::string_view name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
  auto number = [&](size_t at, size_t len) { return std::stoi(std::string(name.substr(at, len))); };
  struct tm tm {};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(5, 2) - 1;
  tm.tm_mday = number(8, 2);
  tm.tm_hour = 12;
  const int month = tm.tm_mon, day = tm.tm_mday;
  time_t at = timegm(&tm);
  // timegm moves "2026-02-31" into March: no date, so not a folder of jt's.
  if (at == static_cast<time_t>(-1) || tm.tm_mon != month || tm.tm_mday != day) return std::nullopt;
  return static_cast<long>(at / 86400);
}

}  // namespace

std::string trashDir() { return joinPath(notesDir, ".jt-trash"); }

bool moveIntoTrash(const std::string& from, const std::string& name, std::string* where, std::string* error) {
  const std::string to = trashPath(todaysFolder(), name, nullptr, nullptr);
  if (!makeTrashFolder(to, error)) return false;
  // The rename never replaces a file, so a name taken meanwhile fails it.
  if (!renameNoReplace(from, to)) {
    if (error) *error = errnoText("cannot move the local copy into the trash");
    return false;
  }
  if (where) *where = to;
  return true;
}

bool linkIntoTrash(const std::string& path, const std::string& name, bool durable, std::string* where,
                   std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (error) *error = errnoText("cannot look at the local copy to keep it in the trash");
    return false;
  }
  bool found = false;
  const std::string to = trashPath(todaysFolder(), name, &st, &found);
  if (!found) {
    if (!makeTrashFolder(to, error)) return false;
    if (::link(path.c_str(), to.c_str()) != 0) {
      const bool noLinks = errno == EXDEV || errno == EPERM || errno == EMLINK || errno == ENOTSUP;
      if (!noLinks) {
        if (error) *error = errnoText("cannot keep the local copy in the trash");
        return false;
      }
      if (!copyInto(path, to, durable, error)) return false;
    }
  }
  if (durable && !flushFolders(to, error)) return false;
  if (where) *where = to;
  return true;
}

std::vector<std::string> pruneTrash() {
  std::vector<std::string> failures;
  const std::string trash = trashDir();
  struct stat st;
  // A trash that is a link leads out of the notes directory: nothing there is jt's.
  if (::lstat(trash.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return failures;
  const std::optional<long> today = dayNumber(localTime("%Y-%m-%d", time(nullptr)));
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(trash, ec), end; !ec && it != end; it.increment(ec)) {
    std::optional<long> day = dayNumber(it->path().filename().string());
    std::error_code typeError;
    if (!today || !day || *today - *day <= kTrashDays || it->symlink_status(typeError).type() != fs::file_type::directory)
      continue;
    std::error_code removeError;
    fs::remove_all(it->path(), removeError);
    if (removeError)
      failures.push_back("could not empty the trash folder " + it->path().string() + " (" + removeError.message() + ")");
  }
  if (ec) failures.push_back("could not look into the trash " + trash + " (" + ec.message() + ")");
  return failures;
}

}  // namespace jt
