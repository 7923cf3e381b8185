#!/usr/bin/env bash
# Installs what is missing, builds the product and runs it: the platform host
# with the virtual display and HID drivers installed, the agent program
# Tavolinex on it until its tray menu's Exit (or Ctrl-C), and, unless
# --no-sim, the test usbmux daemon with one simulated iPad behind it, so the
# core reaches the connected state with it and keeps it alive.
#   scripts/run.sh            the PC side and a simulated iPad on USB
#   scripts/run.sh --no-sim   the PC side alone, waiting for tablets at the
#                             usbmux address (TVLX_USBMUX_ADDRESS, default
#                             127.0.0.1:27015), for Android tablets on USB
#                             through Debian's adb, and on Wi-Fi (announced by
#                             DNS-SD, found through this machine's avahi-daemon)
#   scripts/run.sh --demo [PICTURE]
#                             the whole road without a person, on a private X
#                             display and host: a simulated iPad shows the
#                             stream (its last picture saved as PICTURE,
#                             default ./tablet-picture.png) and draws a pen
#                             stroke that reaches the virtual pen device
# Other arguments go to the agent (e.g. -hideui).
set -euo pipefail
cd "$(dirname "$0")/.."

sim=1
if [ "${1:-}" = "--demo" ]; then
  ./scripts/install-deps.sh
  ./scripts/build.sh default
  exec ./scripts/run-demo.sh build/default "${2:-tablet-picture.png}"
fi
if [ "${1:-}" = "--no-sim" ]; then
  sim=0
  shift
fi

./scripts/install-deps.sh
./scripts/build.sh default
build="$(pwd)/build/default"
work="$(mktemp -d)"
pids=()
stop_all() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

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

if [ "$sim" -eq 0 ] && ! avahi-daemon --check 2>/dev/null; then
  echo "run.sh: avahi-daemon is not running: tablets on Wi-Fi are not found (start it: systemctl start avahi-daemon)" >&2
fi

./scripts/run-host.sh "$build" ./scripts/run-agent.sh "$build" "$@"
