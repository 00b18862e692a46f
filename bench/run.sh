#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them all in one go, one at a time:
#   registry   Schemora's registry answers beside the plain GIO calls at 100/1,000/3,000/30,000
#              entries: warm, a whole render after an outside change of mimeapps.list, and a change
#              of default beside g_app_info_set_as_default_for_type
#   store      the list of 10,000 entries: its coding, and start-up's load and save in a fresh
#              process beside a bare read, JSON round trip and atomic write
#   mainwindow the add dialog rendered and painted, its application list opened and painted
#              (1,000 and 10,000 rows), each beside its baseline; sorting and painting 10,000 rows
#   app        start-up to the first shown window on a private session bus, with no, 10 and
#              10,000 stored entries, and resident memory, beside a bare QMainWindow program
# Each prints its figures beside their baselines, with the ratios. Extra arguments go to every
# Google Benchmark executable (e.g. --benchmark_repetitions=5).
#   BENCH_BUILD_DIR  build folder (build-bench/)   BENCH_JOBS  build jobs (all cores)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD_DIR:-$top/build-bench}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCHEMORA_BUILD_BENCH=ON \
  -DSCHEMORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-$(nproc)}"
export QT_QPA_PLATFORM=offscreen
# The machine's load, since every figure is only as steady as the machine running it.
echo "##### $(uptime)"
for bench in registry/bench_registry store/bench_store mainwindow/bench_mainwindow updates/bench_updates app/bench_app_startup; do
  echo "##### $bench  ($(uptime | sed 's/.*load/load/'))"
  "$build/bench/$bench" "$@"
done
echo "##### done  ($(uptime | sed 's/.*load/load/'))"
