#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/<name>_fuzz.cc) with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in a build directory of
# their own, and runs each for SECONDS (default 60), as many at once as
# there are cores, starting from its seeds in tests/fuzz/corpus/<name>/.
#
#   scripts/fuzz.sh [SECONDS]
#
# Inputs that reach new code are kept in BUILD/corpus/<name>/ for the next
# run. A crash, a sanitizer report or a broken invariant stops the script
# with status 1 and the input saved as BUILD/artifacts/<name>-crash-...;
# replay it with BUILD/tests/fuzz/<name>_fuzz FILE.
#
# JT_FUZZ_BUILD_DIR=DIR build directory (default: build-fuzz). A directory
#                       already configured with -DJT_FUZZ=ON (such as the
#                       sanitizer build of scripts/test.sh) is used as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/deps.sh"

seconds=${1:-60}
build=${JT_FUZZ_BUILD_DIR:-build-fuzz}
if ! grep -q '^JT_FUZZ:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DJT_FUZZ=ON -DJT_TESTS=OFF -DJT_WERROR=ON >/dev/null
fi
targets=()
for source in tests/fuzz/*_fuzz.cc; do targets+=("$(basename "$source" .cc)"); done
cmake --build "$build" --target "${targets[@]}"

mkdir -p "$build/artifacts"
# One target per core at a time, each with a log of its own; the results are
# read in order once all have run.
names=()
for source in tests/fuzz/*_fuzz.cc; do
  target=$(basename "$source" .cc)
  name=${target%_fuzz}
  names+=("$name")
  mkdir -p "$build/corpus/$name"
  log=$build/$name.log
  (
    status=0
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" "tests/fuzz/corpus/$name" \
      >"$log" 2>&1 || status=$?
    echo "$status" >"$log.status"
  ) &
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
done
wait

failed=0
for name in "${names[@]}"; do
  log=$build/$name.log
  if [ "$(cat "$log.status")" != 0 ]; then
    tail -n 40 "$log" >&2
    echo "fuzz: $name FAILED (log: $log)" >&2
    failed=1
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  corpus=$(ls "$build/corpus/$name" | wc -l)
  echo "fuzz: $name: $runs runs in ${seconds}s, no finding ($corpus inputs in its corpus)"
done
exit "$failed"
