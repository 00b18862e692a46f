#!/usr/bin/env bash
# Builds Schemora and runs every test offscreen on a private session bus.
#   scripts/test.sh             normal build in build-tests/
#   scripts/test.sh --sanitize  AddressSanitizer (leaks too) + UndefinedBehaviorSanitizer in build-asan/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

build="$top/build-tests"
flags=(-DCMAKE_BUILD_TYPE=Debug -DSCHEMORA_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build="$top/build-asan"
  flags+=(-DSCHEMORA_SANITIZE=ON -DSCHEMORA_BUILD_BENCH=OFF)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export LSAN_OPTIONS=suppressions=$top/scripts/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

cmake -S "$top" -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build"
export QT_QPA_PLATFORM=offscreen
cd "$build"
dbus-run-session -- ctest --output-on-failure --timeout 300 -j "$(nproc)"
