#!/usr/bin/env bash
# One command from a fresh clone to a tested tree:
#   installs what is missing, builds the whole suite under AddressSanitizer +
#   UndefinedBehaviorSanitizer and runs it, then builds the threaded parts under
#   ThreadSanitizer and runs those, then builds every target optimised (the
#   README's own build) with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

echo "== ASan + UBSan: build and run the whole suite"
cmake --preset asan >/dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer: build and run the threaded tests"
cmake --preset tsan >/dev/null
cmake --build build/tsan -j "$jobs"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L threaded

# The optimiser sees more (inlining across calls) and warns of more: the
# README's build by hand must compile too. Build only; the tests ran above.
echo "== Optimised build (preset default): every target, warnings as errors"
cmake --preset default >/dev/null
cmake --build build/default -j "$jobs"

# Further checks that live in scripts of their own; each runs when present.
for extra in scripts/fuzz-smoke.sh scripts/package-check.sh; do
  if [ -x "$extra" ]; then
    echo "== $extra"
    "$extra"
  fi
done

# The Windows build: cross-built with mingw-w64, its tests run under Wine.
echo "== scripts/test-windows.sh"
scripts/test-windows.sh
