#!/usr/bin/env bash
# Records the traces in devicelib/tests/traces again from the simulator: after
# a change to what the host asks of a terminal, the recordings no longer
# replay (the test names the first request that differs). Check with
# `git diff devicelib/tests/traces` that the new requests are the ones meant,
# then commit them with the change.
#
# BUILD (default build/asan) is the configured build folder to use.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/asan}
cmake --build "$build" --target devicelib_trace_replay_threaded_test
(cd "$build/devicelib" &&
  VOXA_RECORD_TRACES=1 ./devicelib_trace_replay_threaded_test --gtest_filter='TraceRun.RecordFromTheSimulatorWhenAsked')
(cd "$build/devicelib" && ./devicelib_trace_replay_threaded_test)
chmod 644 devicelib/tests/traces/*.jsonl
echo "record-traces: recorded and replayed $(ls devicelib/tests/traces/*.jsonl | wc -l) traces"
