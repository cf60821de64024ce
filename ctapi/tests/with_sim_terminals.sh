#!/bin/sh
# Runs a CT-API test program against the terminals of a voxa-sim:
#   with_sim_terminals.sh VOXA_SIM MAPPING COMMAND...
# The simulator (started by with_voxa_sim.sh) serves a COM terminal on a
# pseudo-terminal and a network terminal at port 9700 of a loopback address
# chosen at random, so that runs side by side do not meet. Neither answers
# its first command to leave application mode. MAPPING says how the program
# finds the COM port:
#   directory  VOXA_COM_DIR names the simulator's COM folder (Linux);
#   wine       the Wine prefix's dosdevices/comN points at the pseudo-terminal,
#              so that the program opens \\.\COMN as on Windows.
# The program learns the terminals from VOXA_TEST_* variables; its exit
# status is the script's.
set -u
port=41
com_serial=77AA00BB11CC22DD
tcp_serial=00A1B2C3D4E5F601

if [ "$1" = --mapped ]; then
  # Inside with_voxa_sim.sh, the simulator running: --mapped MAPPING COM_DIR ADDRESS COMMAND...
  mapping=$2 com=$3 address=$4
  shift 4
  if [ ! -e "$com/COM$port" ]; then
    echo "with_sim_terminals: the simulator published no COM$port in $com" >&2
    exit 1
  fi
  case $mapping in
    directory)
      VOXA_COM_DIR=$com
      export VOXA_COM_DIR ;;
    wine)
      unset VOXA_COM_DIR
      link=${WINEPREFIX:-$HOME/.wine}/dosdevices/com$port
      ln -sfn "$(readlink "$com/COM$port")" "$link" || exit 1
      trap 'rm -f "$link"' EXIT ;;
    *)
      echo "with_sim_terminals: unknown mapping $mapping" >&2
      exit 1 ;;
  esac
  VOXA_CTAPI_TIMEOUT_MS=1000 VOXA_TEST_COM_PORT=$port VOXA_TEST_COM_SERIAL=$com_serial \
  VOXA_TEST_TCP_ADDRESS=$address VOXA_TEST_TCP_SERIAL=$tcp_serial "$@"
  exit $?
fi

sim=$1 mapping=$2
shift 2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
address=127.$(( $$ % 200 + 20 )).$(( $(od -An -N1 -tu1 /dev/urandom) % 250 + 1 )).1
cat >"$work/scenario.json" <<JSON
{"terminals": [
  {"name": "ward", "serial": "$com_serial", "attach": "com", "comPort": $port,
   "productId": "0x1320", "firmware": "2.10", "loader": "1.02", "model": 520,
   "detachAnswers": ["none"]},
  {"name": "counter", "serial": "$tcp_serial", "attach": "network",
   "network": {"instance": "0012", "dhcp": true, "dhcpServer": "$address"},
   "productId": "0x1310", "firmware": "3.5.1", "loader": "1.0.4", "model": 530,
   "detachAnswers": ["none"]}]}
JSON
VOXA_SIM_COM_DIR=$work/com sh "$(dirname "$0")/../../platform/devices/tests/with_voxa_sim.sh" \
  "$sim" "$work/scenario.json" sh "$0" --mapped "$mapping" "$work/com" "$address" "$@"
