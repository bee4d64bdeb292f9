#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal build,
# once under AddressSanitizer + UndefinedBehaviorSanitizer (clang), then the fuzz targets
# for a bounded time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "== build and test (gcc)"
bash "$here/scripts/setup.sh" "$here/build"
ctest --test-dir "$here/build" --output-on-failure -j"$jobs"

echo "== build and test under ASan + UBSan (clang)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$here/tests/lsan.supp
CC=clang CXX=clang++ bash "$here/scripts/setup.sh" "$here/build-asan" -DVNT_SANITIZE=address -DVNT_FUZZ=ON
ctest --test-dir "$here/build-asan" --output-on-failure -j"$jobs"

if [ -x "$here/scripts/run-fuzz.sh" ]; then
  echo "== fuzz targets"
  bash "$here/scripts/run-fuzz.sh" "$here/build-asan"
fi
echo "== all tests passed"
