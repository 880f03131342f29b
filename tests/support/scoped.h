#pragma once
// Globals a test changes, put back when the holder goes: a failed assertion
// that ends the test early cannot leave them changed for the next one.

#include <utility>

#include "remote/http.h"

namespace jt::test {

/// A global variable set for the life of the object.
template <class T>
class Scoped {
 public:
  Scoped(T& global, T value) : global_(global), saved_(std::exchange(global, std::move(value))) {}
  ~Scoped() { global_ = std::move(saved_); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  T& global_;
  T saved_;
};

/// The HTTP layer's silence limit and first retry delay for the life of the
/// object.
class ScopedHttp {
 public:
  ScopedHttp(long timeoutSeconds, long retryDelayMs)
      : timeout_(setHttpTimeout(timeoutSeconds)), retryDelay_(setHttpRetryDelay(retryDelayMs)) {}
  ~ScopedHttp() {
    setHttpTimeout(timeout_);
    setHttpRetryDelay(retryDelay_);
  }
  ScopedHttp(const ScopedHttp&) = delete;
  ScopedHttp& operator=(const ScopedHttp&) = delete;

 private:
  long timeout_, retryDelay_;
};

}  // namespace jt::test
