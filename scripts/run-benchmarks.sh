#!/usr/bin/env bash
# Builds the project (release with debug info, no sanitizers) and runs every benchmark in
# build/bench. Extra arguments go to each benchmark (e.g. --benchmark_filter=Exchange).
# Benchmarks are never part of the test suite.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$here/build}
bash "$here/scripts/setup.sh" "$build" -DVNT_BENCH=ON
shopt -s nullglob
found=0
for bench in "$build"/bench/bench_*; do
  [ -f "$bench" ] && [ -x "$bench" ] || continue
  found=1
  echo "== $(basename "$bench")"
  "$bench" --benchmark_counters_tabular=true "$@"
done
[ "$found" = 1 ] || echo "run-benchmarks: no benchmarks in $build/bench (is libbenchmark-dev installed?)"
