/*
 * Unpacks a tar stream on a second thread while the caller is still downloading it. feed() puts
 * pieces on a queue; on the reader thread libarchive pulls them through next(), and readAll()
 * passes regular files to the visitor. One mutex and one condition variable serve both directions:
 * the feeder waits for room, the reader for bytes or the end. finish() marks the end, joins the
 * thread and returns its error.
 */
#include "remote/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>

#include "support/library.h"

namespace jt {
namespace {

// Loaded on the first archive, as libcurl is on the first request: every
// other run starts without libarchive and the compression libraries behind it.
struct ArchiveApi {
  std::string error;  ///< why libarchive is unusable; empty when loaded
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_support_filter_gzip) support_gzip = nullptr;
  decltype(&::archive_read_support_format_tar) support_tar = nullptr;
  decltype(&::archive_read_open) read_open = nullptr;
  decltype(&::archive_read_next_header) next_header = nullptr;
  decltype(&::archive_read_data) read_data = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_error_string) error_string = nullptr;
  decltype(&::archive_entry_pathname) entry_pathname = nullptr;
  decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_size) entry_size = nullptr;
};

// The pointers are used long after `lib` is gone, so they rely on SharedLibrary leaving the
// library loaded.
ArchiveApi loadArchive() {
  ArchiveApi api;
  SharedLibrary lib("libarchive.so.13", "libarchive");
  lib.bind(api.read_new, "archive_read_new");
  lib.bind(api.support_gzip, "archive_read_support_filter_gzip");
  lib.bind(api.support_tar, "archive_read_support_format_tar");
  lib.bind(api.read_open, "archive_read_open");
  lib.bind(api.next_header, "archive_read_next_header");
  lib.bind(api.read_data, "archive_read_data");
  lib.bind(api.read_free, "archive_read_free");
  lib.bind(api.error_string, "archive_error_string");
  lib.bind(api.entry_pathname, "archive_entry_pathname");
  lib.bind(api.entry_pathname_utf8, "archive_entry_pathname_utf8");
  lib.bind(api.entry_filetype, "archive_entry_filetype");
  lib.bind(api.entry_size, "archive_entry_size");
  api.error = lib.error();
  return api;
}

// Loading happens once per process, and a failed load is remembered too.
const ArchiveApi& lib() {
  static const ArchiveApi api = loadArchive();
  return api;
}

// The downloaded bytes waiting for the reader, at most this many.
constexpr size_t kQueueBytes = 1 << 20;

}  // namespace

// `mutex` guards the queue, the flags and `error`; `current` and `visitor` belong to the reader
// thread once it runs.
struct ArchiveStream::Impl {
  ArchiveVisitor visitor;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  size_t queued = 0;
  bool ended = false;     ///< no more bytes will come
  bool complete = false;  ///< ...and they were all of them
  bool stopped = false;   ///< the reader is done
  std::string current;    ///< the piece libarchive is reading
  std::string error;
  std::thread reader;

  // libarchive's read callback: the next piece, waiting for it.
  la_ssize_t next(const void** buffer) {
    std::unique_lock lock(mutex);
    // Queued pieces go before the end: 0, libarchive's end of input, is returned only when the
    // queue is empty.
    changed.wait(lock, [&] { return !queue.empty() || ended; });
    if (queue.empty()) {
      *buffer = nullptr;
      return 0;
    }
    // The piece is kept in a member because libarchive goes on reading the buffer after this
    // returns, until it asks for the next one.
    current = std::move(queue.front());
    queue.pop_front();
    queued -= current.size();
    changed.notify_all();
    *buffer = current.data();
    return static_cast<la_ssize_t>(current.size());
  }

  void read() {
    std::string why = readAll();
    std::lock_guard lock(mutex);
    if (error.empty()) error = why;
    // Wakes a feed() waiting for room, which then returns false.
    stopped = true;
    // Whatever still waits is not wanted any more.
    queue.clear();
    queued = 0;
    changed.notify_all();
  }

  std::string readAll() {
    const ArchiveApi& api = lib();
    // After a failed load the pointers may be null, so this comes before any call through them.
    if (!api.error.empty()) return api.error;
    archive* a = api.read_new();
    if (!a) return "cannot start reading the archive";
    api.support_gzip(a);
    api.support_tar(a);
    auto onRead = [](archive*, void* self, const void** buffer) -> la_ssize_t {
      return static_cast<Impl*>(self)->next(buffer);
    };
    std::string why;
    if (api.read_open(a, this, nullptr, onRead, nullptr) != ARCHIVE_OK) why = "the archive is not readable";
    archive_entry* entry = nullptr;
    char buf[65536];
    while (why.empty()) {
      int rc = api.next_header(a, &entry);
      if (rc == ARCHIVE_EOF) break;
      // A warning still delivers a usable entry; the failed and fatal codes lie below
      // ARCHIVE_WARN.
      if (rc < ARCHIVE_WARN) {
        why = "the archive is not readable";
        break;
      }
      if (api.entry_filetype(entry) != AE_IFREG) continue;
      // The UTF-8 form is null when the name cannot be converted; the name as stored then serves.
      const char* name = api.entry_pathname_utf8(entry);
      if (!name) name = api.entry_pathname(entry);
      if (!name) continue;
      la_int64_t size = api.entry_size(entry);
      // The data of a declined file is skipped by the next next_header call.
      if (!visitor.begin(name, size < 0 ? 0 : static_cast<uint64_t>(size))) continue;
      for (;;) {
        la_ssize_t n = api.read_data(a, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
          why = "the archive is not readable";
          break;
        }
        if (!visitor.write(std::string_view(buf, static_cast<size_t>(n)))) {
          why = "a file of the archive could not be kept";
          break;
        }
      }
      // A file that breaks off gets begin() but no end(), which is how the visitor can tell it is
      // not whole.
      if (why.empty()) visitor.end();
    }
    if (!why.empty()) {
      // The detail belongs to `a`, so it is copied before read_free.
      if (const char* detail = api.error_string(a); detail && why == "the archive is not readable")
        why += std::string(" (") + detail + ")";
    }
    api.read_free(a);
    std::lock_guard lock(mutex);
    // A download that broke off is what made the archive end early.
    if (ended && !complete) return "the download broke off";
    return why;
  }
};

ArchiveStream::ArchiveStream(ArchiveVisitor visitor) : impl_(std::make_unique<Impl>()) {
  impl_->visitor = std::move(visitor);
  // Started last, when the visitor is in place; the raw pointer holds because the destructor joins
  // before Impl goes.
  impl_->reader = std::thread([impl = impl_.get()] { impl->read(); });
}

ArchiveStream::~ArchiveStream() {
  if (impl_->reader.joinable()) finish(false);
}

bool ArchiveStream::feed(std::string_view bytes) {
  std::unique_lock lock(impl_->mutex);
  // Room is checked before the piece is added, so the queue can pass the limit by one piece:
  // 1,048,575 waiting bytes still admit 16,384 more, making 1,064,959.
  impl_->changed.wait(lock, [&] { return impl_->stopped || impl_->queued < kQueueBytes; });
  if (impl_->stopped) return false;
  impl_->queue.emplace_back(bytes);
  impl_->queued += bytes.size();
  impl_->changed.notify_all();
  return true;
}

std::string ArchiveStream::finish(bool complete) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->ended = true;
    impl_->complete = complete;
    impl_->changed.notify_all();
  }
  // Joined without the lock, which the reader needs to finish; afterwards `error` has no other
  // user.
  if (impl_->reader.joinable()) impl_->reader.join();
  return impl_->error;
}

}  // namespace jt
