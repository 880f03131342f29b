// The child-process runner itself: in a sanitizer build the children must
// run with the tests' sanitizer settings, and a report from one of them must
// fail the test even when its exit status looks right.

#include "support/run_jt.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/run_program.h"

namespace jt::test {
namespace {

TEST(ChildProcesses, GetTheSanitizerSettingsOfTheTests) {
  struct Case {
    std::optional<std::string> childAsan;
    const char* seen;
  } cases[] = {
      {std::nullopt, "[detect_leaks=1:halt_on_error=1] [print_stacktrace=1] [unset]\n"},
      {"detect_leaks=0", "[detect_leaks=0] [print_stacktrace=1] [unset]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.childAsan.value_or("no JT_CHILD_ASAN_OPTIONS"));
    ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=1:halt_on_error=1");
    ScopedEnv child("JT_CHILD_ASAN_OPTIONS", c.childAsan);
    ScopedEnv ubsan("UBSAN_OPTIONS", "print_stacktrace=1");
    ScopedEnv lsan("LSAN_OPTIONS", std::nullopt);
    RunResult r = runProgram({"sh", "-c", "echo \"[$ASAN_OPTIONS] [$UBSAN_OPTIONS] [${LSAN_OPTIONS-unset}]\""});
    EXPECT_EQ(r.out, c.seen);
  }
}

TEST(ChildProcesses, ASanitizerReportFailsTheTest) {
  const char* reports[] = {
      "==42==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010",
      "src/support/text.cc:12:3: runtime error: signed integer overflow",
      "==42==ERROR: LeakSanitizer: detected memory leaks",
  };
  for (const char* report : reports) {
    SCOPED_TRACE(report);
    std::string script = std::string("echo '") + report + "' >&2; exit 0";
    EXPECT_NONFATAL_FAILURE(runProgram({"sh", "-c", script}), "sanitizer");
  }
  // An ordinary error line is not one.
  RunResult r = runProgram({"sh", "-c", "echo 'jt: could not upload a.md (HTTP 500)' >&2; exit 1"});
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace jt::test
