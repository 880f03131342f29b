#!/usr/bin/env bash
# Builds jt and runs every test. Installs the Debian packages it needs first
# when any is missing, so it works on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/deps.sh"

build=${JT_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJT_WERROR=ON >/dev/null
cmake --build "$build"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
