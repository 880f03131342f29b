#pragma once
// File digests, streamed in fixed chunks so a note of any size costs constant memory.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace jt {

enum class DigestKind {
  Md5,      ///< plain MD5 of the content
  GitBlob,  ///< SHA-1 of "blob <size>\0" + content: git's (and GitHub's) blob id
};

struct FileDigest {
  std::string hex;        ///< lower-case hex; empty when the file cannot be opened
  bool complete = false;  ///< every byte was read (no read error, no size change)
};

FileDigest digestFile(const std::string& path, DigestKind kind);

/// The same for a file already open (read from its first byte with pread,
/// its offset left alone). After a read error errno tells why.
FileDigest digestOpenFile(int fd, DigestKind kind);

/// git's blob id of bytes that arrive in pieces. The size goes first into the
/// id, so it must be known before the first byte.
class BlobHasher {
 public:
  BlobHasher();
  ~BlobHasher();
  BlobHasher(const BlobHasher&) = delete;
  BlobHasher& operator=(const BlobHasher&) = delete;

  /// Starts over for content of `size` bytes.
  void start(uint64_t size);
  void update(std::string_view bytes);
  /// The id, or empty when the bytes fed differ in number from the size given.
  std::string finish();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
  uint64_t size_ = 0;
  uint64_t fed_ = 0;
};

/// git's blob id of bytes that arrive in pieces, their size announced or
/// not. The id needs the size before the first byte, so without one the
/// bytes wait in a file until the end: `kept`, one the caller writes them
/// to anyway, else an unnamed temporary file.
class BlobIdStream {
 public:
  /// Starts over; false (errno set) when no temporary file can hold them.
  bool start(std::optional<uint64_t> size, int kept = -1);
  bool update(std::string_view bytes);
  /// The id; empty when the bytes fed differ in number from the size
  /// announced, or when the held ones cannot be read back (errno tells).
  std::string finish();
  /// Whether the size was announced.
  bool sized() const { return sized_; }

 private:
  BlobHasher hasher_;
  bool sized_ = false;
  int kept_ = -1;
  std::unique_ptr<FILE, decltype(&fclose)> spill_{nullptr, fclose};
};

/// git's blob id of bytes in memory.
std::string blobId(std::string_view bytes);

/// Lower-case hex of raw bytes.
std::string hexLower(std::string_view bytes);

}  // namespace jt
