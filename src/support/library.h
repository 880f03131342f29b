#pragma once
// A shared library loaded when a feature first needs it, so that runs that
// never use it start without it and the libraries behind it.

#include <dlfcn.h>

#include <string>
#include <string_view>

namespace jt {

class SharedLibrary {
 public:
  /// Loads `soname` (RTLD_NOW, local symbols); a failure is kept in error().
  SharedLibrary(const char* soname, std::string_view what) : what_(what) {
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* why = ::dlerror();
      error_ = "cannot load " + what_ + ": " + (why ? why : "unknown error");
    }
  }
  // Never unloaded: its functions are held for the rest of the run.
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  /// Points `fn` at the library's function `name`; a missing one is kept as
  /// the error.
  template <typename Fn>
  void bind(Fn& fn, const char* name) {
    if (!handle_) return;
    fn = reinterpret_cast<Fn>(::dlsym(handle_, name));
    if (!fn && error_.empty()) error_ = "the installed " + what_ + " lacks a function jt needs";
  }

  /// Why the library or one of its functions cannot be used; empty when all can.
  const std::string& error() const { return error_; }

 private:
  std::string what_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace jt
