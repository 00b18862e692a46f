#!/usr/bin/env bash
# Builds the benchmarks optimised (build-bench/) and runs them all in one go:
#   registry   Schemora's registry answers beside the plain GIO calls, 100/1,000/3,000 entries
#   store      loading plus saving 10,000 entries beside a bare QJsonDocument round trip
#   mainwindow the add-entry dialog rendered and painted, its application list opened and painted
#              (1,000 and 10,000 rows), each beside its baseline; sorting and painting 10,000 rows
#   app        start-up to the first shown window
# Extra arguments go to every Google Benchmark executable (e.g. --benchmark_repetitions=5).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCHEMORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"
export QT_QPA_PLATFORM=offscreen
for bench in registry/bench_registry store/bench_store mainwindow/bench_mainwindow app/bench_app_startup; do
  echo "##### $bench"
  "$build/bench/$bench" "$@"
done
