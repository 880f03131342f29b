#pragma once
// File digests, streamed in fixed chunks so a note of any size costs constant memory.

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

/// Lower-case hex of raw bytes.
std::string hexLower(std::string_view bytes);

}  // namespace jt
