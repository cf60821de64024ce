#!/usr/bin/env bash
# Every fuzz target for a few seconds, from its committed seed corpus:
#   configures the `fuzz` preset (clang + libFuzzer), builds the fuzz targets
#   and runs each one; any finding (crash, sanitizer report, timeout, leak)
#   fails the script. The seeds of <module>/fuzz/NAME.cpp live in
#   <module>/fuzz/corpus/NAME/; they are only read, never added to.
#
# FUZZ_SECONDS (default 5) is the time each target runs.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-5}
jobs=$(nproc)
export ASAN_OPTIONS=${FUZZ_ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${FUZZ_UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$jobs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=()
count=0
while IFS= read -r source; do
  module=$(dirname "$(dirname "$source")")
  name=$(basename "$source" .cpp)
  target=$(find "build/fuzz/$module" -maxdepth 1 -type f -perm -u+x -name "*$name" | head -n 1)
  if [ -z "$target" ]; then
    echo "fuzz-smoke: $source has no built target" >&2
    failed+=("$source")
    continue
  fi
  seeds="$module/fuzz/corpus/$name"
  if [ ! -d "$seeds" ]; then
    echo "fuzz-smoke: $name has no seed corpus ($seeds); starting from nothing" >&2
    seeds=""
  fi
  # New inputs go to a scratch folder; findings to the log's folder.
  mkdir -p "$work/$name/new" "$work/$name/findings"
  count=$((count + 1))
  echo "== $name ($target, ${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$work/$name/findings/" "$work/$name/new" $seeds >"$work/$name/log" 2>&1; then
    echo "fuzz-smoke: $name found a fault:" >&2
    tail -n 40 "$work/$name/log" >&2
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units' "$work/$name/log" || true
  fi
done < <(find . -path ./build -prune -o -path '*/fuzz/*_fuzz.cpp' -print | sed 's|^\./||' | sort)

if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzz-smoke: ${#failed[@]} of $count targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz-smoke: $count targets ran without a finding"
