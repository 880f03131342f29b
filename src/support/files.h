#pragma once
// Local file helpers. Every write that replaces a file goes through AtomicFile,
// so a crash, a full disk or a broken download never leaves a half-written note.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace jt {

struct TempSlot;

/// A new file being written beside its final path. Nothing is visible at the
/// final path until commit() succeeds; the temporary file is removed on every
/// other path, the destructor included. The temporary file (".jt-tmp-"
/// and six letters or digits) stays locked while it lives; the first
/// AtomicFile of a process in a directory removes the unlocked ones there,
/// which runs killed while writing left behind. SIGTERM, SIGINT and SIGHUP
/// remove it before they end the process.
class AtomicFile {
 public:
  /// `newMode` is used (less the umask) when no file exists at `path` yet; an
  /// existing file's mode is kept.
  AtomicFile(std::string path, mode_t newMode);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// False when the temporary file could not be created.
  bool ok() const { return fd_ >= 0; }
  /// Appends bytes; false (and the file is then abandoned) on a write error.
  bool write(std::string_view bytes);
  /// Drops what was written so far, to start over.
  bool truncate();
  /// True when the bytes written so far are exactly what the file at the
  /// final path holds: committing would change nothing but its time stamps.
  bool matchesTarget() const;
  /// Mode, fsync (unless `flush` is false: the caller made the bytes durable
  /// another way, or can afford to lose them), rename over the final path.
  /// False on any failure, in which case the final path is untouched.
  bool commit(bool flush = true);
  /// Drops the temporary file now.
  void abandon();
  /// The reason of the last failure, for messages.
  const std::string& error() const { return error_; }
  /// The open temporary file (to read it back), or -1.
  int fd() const { return fd_; }
  /// The final path (a link's target when the path was a link).
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string tmpPath_;
  mode_t newMode_;
  int fd_ = -1;
  std::string error_;
  TempSlot* held_ = nullptr;  ///< where a fatal signal finds tmpPath_
};

/// Writes `content` to `path` through an AtomicFile; a file that already
/// holds exactly `content` is left alone (no write, no fsync, same mtime).
[[nodiscard]] bool replaceFile(const std::string& path, std::string_view content, mode_t newMode,
                               std::string* error);

/// Reads a whole regular file of at most `limit` bytes; nothing when it
/// cannot be opened or read, or is something else (a named pipe, a device,
/// a folder: with the kind in `error`) or larger. Never waits for a writer.
[[nodiscard]] std::optional<std::string> readFile(const std::string& path, std::string* error, size_t limit);

/// Renames `from` to `to` unless something is at `to` already (then errno
/// is EEXIST): a no-replace rename, else, on a file system without one, a
/// hard link and the removal of the old name. False with errno on failure.
bool renameNoReplace(const std::string& from, const std::string& to);

/// Creates a directory and its missing parents with `mode` (less the umask).
/// True when the directory exists afterwards.
bool makeDirs(const std::string& path, mode_t mode = 0700);

/// True when the path's status can be read (lstat-free: follows links).
bool pathExists(const std::string& path);

/// The directory part of a path ("." when there is none, "/" for the root).
std::string dirName(const std::string& path);

/// "<what>: <strerror(errno)>", for a failed system call.
std::string errnoText(std::string_view what);

/// The process's file-creation mask, read without changing it for good.
mode_t currentUmask();

}  // namespace jt
