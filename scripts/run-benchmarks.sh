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
  case "$(basename "$bench")" in bench_registry | bench_monitor) continue ;; esac
  found=1
  echo "== $(basename "$bench")"
  "$bench" --benchmark_counters_tabular=true "$@"
done
[ "$found" = 1 ] || echo "run-benchmarks: no benchmarks in $build/bench (is libbenchmark-dev installed?)"

# Many Managers at once, from one stand-in process serving a port per Manager.
if [ -x "$build/bench/bench_registry" ]; then
  echo "== bench_registry: 500 connections"
  "$build/bench/bench_registry" --mode agents --managers 500 --clients 100 --seconds 20
  echo "== bench_registry: the registry with 500 Managers of 1,000 clients"
  "$build/bench/bench_registry" --mode registry --managers 500 --clients 1000 --seconds 60
fi

# The whole monitor on a display of its own, watching 200 Managers of 1,000 clients for a minute.
if [ -x "$build/bench/bench_monitor" ]; then
  echo "== bench_monitor: the monitor with 200 Managers of 1,000 clients"
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/bench_monitor" --managers 200 --clients 1000 --seconds 60
fi
