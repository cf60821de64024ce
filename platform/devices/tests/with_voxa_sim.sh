#!/bin/sh
# Runs a command against a voxa-sim on loopback TCP:
#   with_voxa_sim.sh VOXA_SIM SCENARIO COMMAND...
# starts the simulator on a port the system chooses, hands the command the
# bus setting sim:tcp:127.0.0.1:PORT in VOXA_DEVICE_BUS, and stops the
# simulator afterwards. The command's exit status is the script's.
# VOXA_SIM_COM_DIR, when set, is where the simulator publishes its COM ports.
set -u
sim=$1 scenario=$2
shift 2
if [ ! -x "$sim" ]; then
  echo "with_voxa_sim: no simulator at $sim (build voxa-sim for this machine first)" >&2
  exit 1
fi
work=$(mktemp -d) || exit 1
fifo=$work/out
mkfifo "$fifo"
"$sim" --scenario "$scenario" --listen-tcp 127.0.0.1:0 ${VOXA_SIM_COM_DIR:+--com-dir "$VOXA_SIM_COM_DIR"} \
  >"$fifo" 2>"$work/err" </dev/null &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
exec 3<"$fifo"
endpoint=""
while IFS= read -r line <&3; do
  case $line in
    "tcp "*) endpoint=${line#tcp } ;;
    ready) break ;;
  esac
done
if [ -z "$endpoint" ]; then
  echo "with_voxa_sim: the simulator did not start:" >&2
  cat "$work/err" >&2
  exit 1
fi
VOXA_DEVICE_BUS=sim:tcp:$endpoint "$@"
