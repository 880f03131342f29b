/*
 * Hashes content with OpenSSL, from a path, an open descriptor, memory or pieces that arrive over
 * time. A blob id covers the size before the content, so the size decides the route: BlobHasher
 * takes it up front, and BlobIdStream feeds that hasher when the size was announced, or else has
 * digestOpenFile read the gathered bytes back from a file at the end. Both classes expect start(),
 * the update() calls, then finish().
 */
#include "support/digest.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace jt {

std::string hexLower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that a byte from 0x80 up shifts to an index of 8 to 15, not a negative one: 0xAF
  // gives "af".
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

FileDigest digestOpenFile(int fd, DigestKind kind) {
  FileDigest result;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), kind == DigestKind::Md5 ? EVP_md5() : EVP_sha1(), nullptr);

  struct stat st {};
  bool complete = ::fstat(fd, &st) == 0;
  if (kind == DigestKind::GitBlob) {
    // The id covers the size up front, so a file that is not a regular file,
    // or changes size while read, has no single id.
    complete = complete && S_ISREG(st.st_mode);
    // The NUL is appended as a counted string, since a "\0" literal would add nothing: size 5
    // gives "blob 5" and one zero byte.
    std::string header = "blob " + std::to_string(st.st_size) + std::string(1, '\0');
    EVP_DigestUpdate(ctx.get(), header.data(), header.size());
  }
  off_t total = 0;
  int readError = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      readError = errno;
      complete = false;
    }
    if (n <= 0) break;
    total += n;
    EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n));
  }
  // A file that was 10 bytes at fstat but gave 12 was hashed under the wrong header. MD5 covers no
  // size, so it skips this check.
  if (kind == DigestKind::GitBlob && total != st.st_size) complete = false;

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  // Filled even when the read fell short, so callers must look at `complete` first.
  result.hex = hexLower(std::string_view(reinterpret_cast<const char*>(digest), len));
  result.complete = complete;
  // For the caller's message.
  if (readError) errno = readError;
  return result;
}

FileDigest digestFile(const std::string& path, DigestKind kind) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  FileDigest result = digestOpenFile(fd, kind);
  ::close(fd);
  return result;
}

struct BlobHasher::Ctx {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

BlobHasher::BlobHasher() : ctx_(std::make_unique<Ctx>()) { start(0); }
BlobHasher::~BlobHasher() = default;

void BlobHasher::start(uint64_t size) {
  size_ = size;
  fed_ = 0;
  EVP_DigestInit_ex(ctx_->md.get(), EVP_sha1(), nullptr);
  std::string header = "blob " + std::to_string(size) + std::string(1, '\0');
  EVP_DigestUpdate(ctx_->md.get(), header.data(), header.size());
}

void BlobHasher::update(std::string_view bytes) {
  fed_ += bytes.size();
  EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size());
}

std::string BlobHasher::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md.get(), digest, &len);
  if (fed_ != size_) return {};
  return hexLower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

bool BlobIdStream::start(std::optional<uint64_t> size, int kept) {
  sized_ = size.has_value();
  kept_ = kept;
  hasher_.start(size.value_or(0));
  // Resetting also closes the temporary file of an earlier round.
  spill_.reset(sized_ || kept >= 0 ? nullptr : tmpfile());
  if (spill_) ::fcntl(fileno(spill_.get()), F_SETFD, FD_CLOEXEC);
  return sized_ || kept >= 0 || spill_;
}

bool BlobIdStream::update(std::string_view bytes) {
  if (sized_) {
    hasher_.update(bytes);
    return true;
  }
  // The caller writes these bytes to `kept` itself, so nothing is stored here.
  if (!spill_) return kept_ >= 0;
  return fwrite(bytes.data(), 1, bytes.size(), spill_.get()) == bytes.size();
}

std::string BlobIdStream::finish() {
  if (sized_) return hasher_.finish();
  int fd = kept_;
  // pread bypasses stdio's buffer, so bytes still in it must reach the file first.
  if (spill_) fd = fflush(spill_.get()) == 0 ? fileno(spill_.get()) : -1;
  if (fd < 0) return {};
  FileDigest held = digestOpenFile(fd, DigestKind::GitBlob);
  return held.complete ? held.hex : std::string();
}

std::string blobId(std::string_view bytes) {
  BlobHasher hasher;
  hasher.start(bytes.size());
  hasher.update(bytes);
  return hasher.finish();
}

}  // namespace jt
