/*
 * Each class wraps a string in the callbacks an engine works with: a test passes on sink() or
 * source(), then looks at the public members. The callbacks capture the wrapper's address, so the
 * object has to stay where it was built for as long as they are in use.
 */
#pragma once
// Note bytes in memory for the engine tests: a sink that keeps what an engine
// fetched, and a source it can upload from.

#include <string>

#include "remote/remote.h"
#include "support/digest.h"

namespace jt::test {

class MemorySink {
 public:
  MemorySink() {
    // Starting again drops what an earlier attempt wrote, so after a retry `bytes` holds the last
    // attempt alone.
    sink_.start = [this](std::optional<uint64_t> size) {
      bytes.clear();
      announced = size;
      ++starts;
      return true;
    };
    sink_.write = [this](std::string_view chunk) {
      bytes.append(chunk);
      return true;
    };
    sink_.finish = [this] { return blobId(bytes); };
    sink_.error = [] { return std::string("memory sink"); };
  }
  const ContentSink& sink() const { return sink_; }

  std::string bytes;
  std::optional<uint64_t> announced;
  int starts = 0;

 private:
  ContentSink sink_;
};

class MemorySource {
 public:
  explicit MemorySource(std::string content) : bytes_(std::move(content)) {
    source_.size = bytes_.size();
    source_.read = [this](char* buf, size_t max) -> long {
      // At the end this is 0, which read() returns.
      size_t n = std::min(max, bytes_.size() - pos_);
      bytes_.copy(buf, n, pos_);
      pos_ += n;
      return static_cast<long>(n);
    };
    source_.rewind = [this] {
      pos_ = 0;
      ++rewinds;
      return true;
    };
    source_.error = [] { return std::string("memory source"); };
  }
  const ContentSource& source() const { return source_; }
  int rewinds = 0;

 private:
  std::string bytes_;
  size_t pos_ = 0;
  ContentSource source_;
};

}  // namespace jt::test
