#pragma once
// What a long command shows while it works: a sync counts notes, a large
// note counts bytes. Only on a terminal, on standard error, in one line
// that is rewritten in place and erased at the end.

#include <chrono>
#include <cstdint>
#include <string>

namespace jt {

class Progress {
 public:
  Progress();
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// What is being done now ("Syncing 12/500 trips/lyon.md", "ideas.md"),
  /// shown at once, or (`quiet`) only once a large transfer has bytes to count.
  void step(std::string label, bool quiet = false);

 private:
  void transfer(uint64_t down, uint64_t downTotal, uint64_t up, uint64_t upTotal);
  void draw(bool force);

  std::string label_;
  std::string bytes_;
  bool quiet_ = false;
  std::chrono::steady_clock::time_point last_{};
};

/// "12.3 MB" and the like.
std::string byteCount(uint64_t bytes);

}  // namespace jt
