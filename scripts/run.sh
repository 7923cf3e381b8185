#!/usr/bin/env bash
# Installs what is missing, builds the product and runs it: the platform
# host with both virtual device drivers, the server core (with the test host
# playing the agent) and, unless --no-sim, the test usbmux daemon with one
# simulated iPad behind it. Shows the session reaching the connected state
# and its keep-alives until Ctrl-C.
#   scripts/run.sh            the PC side and a simulated iPad on USB
#   scripts/run.sh --no-sim   the PC side alone, waiting for tablets at the
#                             usbmux address (TVLX_USBMUX_ADDRESS, default
#                             127.0.0.1:27015) and on Wi-Fi
set -euo pipefail
cd "$(dirname "$0")/.."

sim=1
case "${1:-}" in
  --no-sim) sim=0 ;;
  "") ;;
  *) echo "usage: scripts/run.sh [--no-sim]" >&2; exit 2 ;;
esac

./scripts/install-deps.sh
./scripts/build.sh default
build="$(pwd)/build/default"
export TVLX_HOST_ROOT="${TVLX_HOST_ROOT:-${XDG_RUNTIME_DIR:-/tmp}/tavolinex-host}"
work="$(mktemp -d)"
pids=()
stop_all() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# The platform host with both drivers; ready once the bus's pen is in its tree.
./scripts/run-host.sh "$build" > "$work/host.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  "$build/src/platform/host/tvlx_hostctl" devices 2>/dev/null | grep -q 'PID_1715' && break
  sleep 0.1
done
echo "platform host running ($TVLX_HOST_ROOT)"

if [ "$sim" -eq 1 ]; then
  "$build/bin/tvlx_tablet_sim" --control 127.0.0.1:0 --data 127.0.0.1:0 --live > "$work/sim.log" &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/sim.log" ] && break; sleep 0.1; done
  control="$(head -n1 "$work/sim.log" | sed -n 's/^tablet_sim: control \([0-9]*\),.*/\1/p')"
  export TVLX_USBMUX_ADDRESS="${TVLX_USBMUX_ADDRESS:-127.0.0.1:27015}"
  "$build/bin/tvlx_usbmux_test_daemon" --listen "$TVLX_USBMUX_ADDRESS" --device "1:SIMULATED-IPAD:127.0.0.1:$control" &
  pids+=($!)
  tail -n +2 -f "$work/sim.log" | sed -u 's/^/tablet: /' &
  pids+=($!)
fi

"$build/bin/tvlx_agent_host" serve &
core=$!
pids+=("$core")
wait "$core"
