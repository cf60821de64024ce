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
# (grep reads the whole list: with -q it would stop early and break cmake's pipe.)
if cmake --build "$build" --target help | grep '^demo_packages:' >/dev/null; then
  targets+=(demo_packages)
fi
cmake --build "$build" --target "${targets[@]}"

scenario=${VOXA_SCENARIO:-sim/scenarios/demo.json}
runtime_dir=$(mktemp -d "${TMPDIR:-/tmp}/voxa-run.XXXXXX")
socket="$runtime_dir/voxa-sim.sock"
com_dir="$runtime_dir/com"
sim_pid=""
wizard_pid=""
virtual_display=0

# Whatever ends this script (the wizard closed, Ctrl-C, a kill) ends both.
stop_all() {
  # A second Ctrl-C or kill must not cut the clean-up short.
  trap '' INT TERM HUP
  if [ -n "$wizard_pid" ]; then
    if [ "$virtual_display" = 1 ]; then
      # Stop the wizard only: xvfb-run then stops its X server and removes its files.
      pkill -TERM -P "$wizard_pid" -f VOXA_Firmware_Upgrade 2>/dev/null || true
    else
      kill -TERM "$wizard_pid" 2>/dev/null || true
    fi
    wait "$wizard_pid" 2>/dev/null || true
  fi
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime_dir"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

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

wizard=("$PWD/$build/wizard/VOXA_Firmware_Upgrade")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  if ! command -v xvfb-run >/dev/null; then
    echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset) and no xvfb-run: run this from a desktop session." >&2
    exit 1
  fi
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset): the wizard runs on a virtual X server" \
    "(xvfb-run) where nobody can see it. Run this from a desktop session to use it; Ctrl-C stops it." >&2
  # xvfb-run's own folder inside ours: a signalled xvfb-run never removes it,
  # stop_all does.
  mkdir "$runtime_dir/xvfb"
  wizard=(env TMPDIR="$runtime_dir/xvfb" xvfb-run -a "${wizard[@]}")
  virtual_display=1
fi
# The wizard starts where the demo packages are, so its Search dialog opens there.
workdir=$PWD
if [ -d "$build/demo/packages" ]; then
  workdir="$PWD/$build/demo/packages"
  echo "run.sh: demo packages are in $workdir (see docs/demo-packages.md); the wizard's Search opens there" >&2
fi

# In the background so that a signal reaches the traps at once; the trap
# stops the simulator once the wizard is closed.
(cd "$workdir" && VOXA_DEVICE_BUS="sim:$socket" VOXA_COM_DIR="$com_dir" exec "${wizard[@]}") </dev/null &
wizard_pid=$!
status=0
wait "$wizard_pid" || status=$?
wizard_pid=""
exit "$status"
