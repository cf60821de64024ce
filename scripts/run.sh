#!/usr/bin/env bash
# The README's run command: installs what is missing, builds, starts voxa-sim
# with the demo scenario (one terminal of each attachment) and opens the
# wizard against it. Closing the wizard stops the simulator.
#
#   scripts/run.sh                 # demo terminals
#   VOXA_LANGUAGE=de scripts/run.sh
#
# Against real hardware run build/default/wizard/VOXA_Firmware_Upgrade
# directly, without VOXA_DEVICE_BUS.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --preset default >/dev/null
cmake --build build/default -j "$(nproc)" --target voxa-sim VOXA_Firmware_Upgrade

scenario=${VOXA_SCENARIO:-sim/scenarios/demo.json}
runtime_dir=$(mktemp -d "${TMPDIR:-/tmp}/voxa-run.XXXXXX")
socket="$runtime_dir/voxa-sim.sock"

build/default/sim/voxa-sim --scenario "$scenario" --socket "$socket" &
sim_pid=$!
stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  rm -rf "$runtime_dir"
}
trap stop_sim EXIT INT TERM

# The simulator is ready once its socket exists.
for _ in $(seq 100); do
  [ -S "$socket" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "voxa-sim did not start" >&2
    exit 1
  fi
  sleep 0.1
done
[ -S "$socket" ] || { echo "voxa-sim did not open $socket" >&2; exit 1; }

wizard=(build/default/wizard/VOXA_Firmware_Upgrade)
# Without a desktop session, a virtual X server shows nothing but lets the
# wizard run (QT_QPA_PLATFORM=offscreen works as well).
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  wizard=(xvfb-run -a "${wizard[@]}")
fi
VOXA_DEVICE_BUS="sim:$socket" "${wizard[@]}"
