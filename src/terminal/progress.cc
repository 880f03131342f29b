#include "terminal/progress.h"

#include <cstdio>

#include "remote/http.h"
#include "support/io.h"

namespace jt {
namespace {

// Below this, a note comes and goes too fast to be worth a byte count.
constexpr uint64_t kShowBytesFrom = 4u << 20;

}  // namespace

std::string byteCount(uint64_t bytes) {
  char buf[32];
  if (bytes < 1024) {
    snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < (1u << 20)) {
    snprintf(buf, sizeof buf, "%.1f kB", static_cast<double>(bytes) / 1024);
  } else {
    snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  }
  return buf;
}

Progress::Progress() {
  setTransferProgress([this](uint64_t down, uint64_t downTotal, uint64_t up, uint64_t upTotal) {
    transfer(down, downTotal, up, upTotal);
  });
}

Progress::~Progress() {
  setTransferProgress(nullptr);
  clearStatus();
}

void Progress::step(std::string label, bool quiet) {
  label_ = std::move(label);
  bytes_.clear();
  quiet_ = quiet;
  if (!quiet_) draw(false);
}

void Progress::transfer(uint64_t down, uint64_t downTotal, uint64_t up, uint64_t upTotal) {
  // The direction that carries the note: an upload has a body to send.
  uint64_t done = upTotal > 0 ? up : down;
  uint64_t total = upTotal > 0 ? upTotal : downTotal;
  if (std::max(done, total) < kShowBytesFrom) return;
  std::string bytes = byteCount(done) + (total > 0 ? " of " + byteCount(total) : std::string());
  if (bytes == bytes_) return;
  bytes_ = std::move(bytes);
  draw(done == total);
}

void Progress::draw(bool force) {
  // A terminal needs no more than a few updates a second.
  auto now = std::chrono::steady_clock::now();
  if (!force && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  showStatus(bytes_.empty() ? label_ : label_ + " " + bytes_);
}

}  // namespace jt
