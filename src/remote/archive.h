#pragma once
// Reads a repository archive (tar, gzip'd or not) while it downloads: the
// bytes are fed in as they arrive and each file is handed on as it is read,
// so an archive of any size costs a few buffers of memory. The reading is
// libarchive's, loaded on first use like libcurl.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace jt {

/// What to do with the files of an archive. Called from the reading thread,
/// one file after another.
struct ArchiveVisitor {
  /// A regular file at `path` (as the archive names it) of `size` bytes:
  /// true to take its bytes through `write`, then `end`.
  std::function<bool(const std::string& path, uint64_t size)> begin;
  /// false stops the reading (the archive then fails).
  std::function<bool(std::string_view bytes)> write;
  std::function<void()> end;
};

class ArchiveStream {
 public:
  explicit ArchiveStream(ArchiveVisitor visitor);
  ~ArchiveStream();
  ArchiveStream(const ArchiveStream&) = delete;
  ArchiveStream& operator=(const ArchiveStream&) = delete;

  /// Hands the next downloaded bytes to the reader; waits while it is
  /// behind. false once the reader has stopped (the archive is unreadable or
  /// a visitor refused): the download may stop too.
  bool feed(std::string_view bytes);
  /// The end of the download (`complete` false: it broke off). Waits for the
  /// reader; returns why the archive could not be read whole, or "".
  std::string finish(bool complete);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace jt
