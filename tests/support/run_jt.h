#pragma once
// Runs the real jt binary as a child process, the way a user would.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jt::test {

// The empty initializers let callers use designated initializers for any
// subset of the fields without -Wmissing-field-initializers.
struct RunOptions {
  /// HOME of the child; nullopt leaves HOME unset.
  std::optional<std::string> home{};
  /// Bytes piped to the child's standard input (then closed).
  std::string input{};
  /// Working directory of the child; empty keeps the test's.
  std::string cwd{};
  /// Extra variables (override the defaults); a nullopt value unsets it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env{};
  /// The child is killed after this many seconds (the run then fails the test).
  int timeoutSeconds = 60;
  /// Called with the child's pid as soon as it runs, before its output is
  /// read (to signal it from another thread, say).
  std::function<void(pid_t)> started{};
};

struct RunResult {
  int status = -1;  ///< exit status, or -1 when killed by a signal
  int signal = 0;   ///< the signal that ended it, when one did
  std::string out;  ///< everything written to standard output
  std::string err;  ///< everything written to standard error
};

/// Runs the jt binary of this build with `args` (program name not included). The child's
/// environment is PATH, LANG=C.UTF-8, HOME (unless unset), the sanitizer
/// settings (sanitizerEnvironment) and `env`; nothing else leaks in from the
/// test process (no EDITOR, no proxies). A sanitizer report on the child's
/// standard error fails the test.
RunResult runJt(const std::vector<std::string>& args, const RunOptions& options = {});

/// A run that succeeded: exit status 0 and nothing on stderr.
::testing::AssertionResult clean(const RunResult& r);

/// ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS of the test process as
/// NAME=VALUE, for its children: in a sanitizer build, jt runs with the same
/// settings as the tests, but that JT_CHILD_ASAN_OPTIONS, when set, is the
/// children's ASAN_OPTIONS (a cheaper set for the thousands of jt runs).
std::vector<std::string> sanitizerEnvironment();

/// Fails the running test when a child's output holds a sanitizer report
/// (the child's status alone may not show it).
void expectNoSanitizerReport(const std::string& output);

}  // namespace jt::test
