#!/usr/bin/env bash
# The README's run command: installs what is missing, builds, starts voxa-sim
# with the demo scenario (one terminal of each attachment) and opens the
# wizard against it. Closing the wizard (or Ctrl-C) stops the simulator.
#
#   scripts/run.sh                              # the demo terminals
#   VOXA_LANGUAGE=de scripts/run.sh             # German texts
#   VOXA_SCENARIO=my.json scripts/run.sh        # other simulated terminals
#   CMAKE_BUILD_PARALLEL_LEVEL=2 scripts/run.sh # fewer build jobs
#
# Against real hardware run build/default/wizard/VOXA_Firmware_Upgrade
# directly, without VOXA_DEVICE_BUS.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/default
cmake --preset default >/dev/null
targets=(voxa-sim VOXA_Firmware_Upgrade ppu-pack)
# Packages for the demo terminals, where the tree has them.
if cmake --build "$build" --target help | grep -q '^demo_packages:'; then
  targets+=(demo_packages)
fi
cmake --build "$build" --target "${targets[@]}"

scenario=${VOXA_SCENARIO:-sim/scenarios/demo.json}
runtime_dir=$(mktemp -d "${TMPDIR:-/tmp}/voxa-run.XXXXXX")
socket="$runtime_dir/voxa-sim.sock"
com_dir="$runtime_dir/com"
sim_pid=""

stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime_dir"
}
trap stop_sim EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$build/sim/voxa-sim" --scenario "$scenario" --socket "$socket" --com-dir "$com_dir" >"$runtime_dir/sim.out" &
sim_pid=$!

# The simulator prints "ready" once it listens.
for _ in $(seq 200); do
  grep -qx ready "$runtime_dir/sim.out" 2>/dev/null && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "run.sh: voxa-sim did not start (scenario $scenario)" >&2
    exit 1
  fi
  sleep 0.05
done
grep -qx ready "$runtime_dir/sim.out" || { echo "run.sh: voxa-sim is not ready after 10 s" >&2; exit 1; }

wizard=("$build/wizard/VOXA_Firmware_Upgrade")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  if ! command -v xvfb-run >/dev/null; then
    echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset) and no xvfb-run: run this from a desktop session." >&2
    exit 1
  fi
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset): the wizard runs on a virtual X server" \
    "(xvfb-run) where nobody can see it. Run this from a desktop session to use it; Ctrl-C stops it." >&2
  wizard=(xvfb-run -a "${wizard[@]}")
fi
if [ -d "$build/demo/packages" ]; then
  echo "run.sh: demo packages are in $build/demo/packages" >&2
fi

# Not exec: the trap has to stop the simulator once the wizard is closed.
status=0
VOXA_DEVICE_BUS="sim:$socket" VOXA_COM_DIR="$com_dir" "${wizard[@]}" || status=$?
exit "$status"
