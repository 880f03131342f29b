#!/usr/bin/env bash
# Builds jt and runs every test, then the tests of jt's code again in a build
# with AddressSanitizer and UndefinedBehaviorSanitizer, and every fuzz target
# for a few seconds. Installs the Debian packages it needs first when any is
# missing, so it works on a fresh machine.
#
#   scripts/test.sh [ctest arguments]
#
# JT_BUILD_DIR=DIR       the plain build (default: build)
# JT_ASAN_BUILD_DIR=DIR  the sanitizer build, which makes the fuzz targets too
#                        (default: build-asan)
# JT_FUZZ_SECONDS=N      seconds per fuzz target (default: 4)
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/deps.sh"

build=${JT_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJT_WERROR=ON -DJT_TESTS=ON >/dev/null

# One clang build serves both the sanitizers and the fuzz targets: jt's code
# and the tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# instrumented for libFuzzer's coverage. -O0 with line tables only is the
# quickest to make, and the tests spend their time waiting on processes and
# sockets anyway.
asan=${JT_ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DJT_SANITIZE=ON -DJT_FUZZ=ON -DJT_WERROR=ON >/dev/null

# The sanitizer build runs from the start at the lowest priority: it takes
# only the processor time that the plain build (at its serial end) and the
# plain tests (waiting on servers and child processes) leave. It stays in
# this session: the kernel shares the processor between sessions before it
# looks at priorities. ninja itself, so that an early exit stops it and what
# it started; its output is shown when it fails.
asan_log=$(mktemp)
nice -n 19 ninja -C "$asan" >"$asan_log" 2>&1 &
asan_build=$!
trap 'kill "$asan_build" 2>/dev/null || true; rm -f "$asan_log"' EXIT

cmake --build "$build"

# Twice as many tests at once as there are cores keeps the cores busy.
jobs=$(($(nproc) * 2))
(cd "$build" && ctest --output-on-failure -j "$jobs" "$@")

if ! wait "$asan_build"; then
  cat "$asan_log" >&2
  exit 1
fi
tail -n 1 "$asan_log"

# The tests hand these settings to every jt they start and fail on any
# report a child prints; a report in the test process itself aborts it.
# Left out here: what ships (the package and the demo, label `shipped`),
# which is about the plain build, and the tests of the tests' own fakes and
# runners, which are built uninstrumented.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
# The leak check at exit costs a sanitized jt run nearly half its time, and
# the suite starts jt thousands of times: the jt children run without it,
# the test process, which drives jt's code in-process, with it.
export JT_CHILD_ASAN_OPTIONS=${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$asan" && ctest --output-on-failure -j "$jobs" -LE shipped \
  -E '^(FakeGitHub[A-Za-z]*|Kinds/WebdavServerTest)\.' "$@")

# Each fuzz target from its seeds, long enough to catch a parser that breaks
# on the first unusual input; scripts/fuzz.sh alone runs them for longer.
JT_FUZZ_BUILD_DIR=$asan scripts/fuzz.sh "${JT_FUZZ_SECONDS:-4}"
