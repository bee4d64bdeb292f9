#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal build,
# once under AddressSanitizer + UndefinedBehaviorSanitizer (clang), the engine tests once more
# under ThreadSanitizer, then the fuzz targets for a bounded time.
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

echo "== engine tests under ThreadSanitizer (clang)"
CC=clang CXX=clang++ bash "$here/scripts/setup.sh" "$here/build-tsan" -DVNT_SANITIZE=thread
# Qt's own event dispatcher rather than glib's, whose wake-ups ThreadSanitizer cannot follow.
TSAN_OPTIONS="suppressions=$here/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" QT_NO_GLIB=1 \
  ctest --test-dir "$here/build-tsan/tests/engine" --output-on-failure -j"$jobs"

echo "== fuzz targets"
bash "$here/scripts/run-fuzz.sh" "$here/build-asan"
echo "== all tests passed"
