#pragma once
// Runs any program as a child process with a clean environment; for tests
// that drive the scripts, the shell completion or the packaging tools.

#include <string>
#include <vector>

#include "support/run_jt.h"

namespace jt::test {

/// Runs `argv` (argv[0] searched in PATH) with the same environment rules,
/// input, working directory and time limit as runJt: PATH, LANG=C.UTF-8,
/// HOME (unless unset), the sanitizer settings and `options.env`, nothing
/// else. A sanitizer report on its standard error fails the test too.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

/// True when `name` is an executable in PATH.
bool haveProgram(const std::string& name);

}  // namespace jt::test
