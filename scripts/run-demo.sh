#!/usr/bin/env bash
# The whole road without a person, on a private X server and a private
# platform host: the agent program with the core, the test usbmux daemon, and
# a simulated iPad (tvlx_tablet_demo) that asks for a virtual display of its
# size, shows the display the PC selects for it, saves its last decoded
# picture, and draws a pen stroke that reaches the virtual pen device.
#   scripts/run-demo.sh [BUILD_DIR [PICTURE]]   (default build/default, ./tablet-picture.png)
# Exit status 0 when the tablet saw the stream and the pen device got the stroke.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build/default}" && pwd)"
picture="$(realpath -m "${2:-tablet-picture.png}")"
ctl="$build/src/platform/host/tvlx_hostctl"

if [ "${TVLX_DEMO_INSIDE:-}" != 1 ]; then
  work="$(mktemp -d)"
  xvfb=""
  clock=""
  cleanup() {
    [ -z "$clock" ] || { kill -TERM "$clock" 2>/dev/null || true; wait "$clock" 2>/dev/null || true; }
    [ -z "$xvfb" ] || { kill -TERM "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
    rm -rf "$work"
  }
  trap cleanup EXIT
  trap 'exit 130' INT TERM
  # A display number nobody uses.
  number=90
  while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
  Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
  export DISPLAY=":$number"
  # Something to see: a gradient desktop and a clock on it.
  display -window root -size 1280x800 gradient:'#1d3b6a-#9cc3e6' || true
  xclock -geometry 320x320+480+240 -update 1 > /dev/null 2>&1 &
  clock=$!
  export TVLX_HOST_ROOT="$work/host" TVLX_DEMO_INSIDE=1 TVLX_DEMO_WORK="$work"
  mkdir -m 700 "$TVLX_HOST_ROOT"
  ./scripts/run-host.sh "$build" "$0" "$build" "$picture"
  exit $?
fi

# Inside the host's run: the tablet, the daemon and the agent.
work="$TVLX_DEMO_WORK"
pids=()
stop_all() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # The adb server the core's first adb command started is this run's own.
  adb="${TVLX_SYSTEM_ADB:-/usr/lib/android-sdk/platform-tools/adb}"
  [ ! -x "$adb" ] || "$adb" -P "$ANDROID_ADB_SERVER_PORT" kill-server > /dev/null 2>&1 || true
}
trap stop_all EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
export TVLX_USBMUX_ADDRESS="127.0.0.1:$(free_port)"
# A private adb server, so the run leaves no server behind and never stops the user's.
export ANDROID_ADB_SERVER_PORT="$(free_port)"
"$build/bin/tvlx_tablet_demo" --control 127.0.0.1:0 --data 127.0.0.1:0 --picture "$picture" > "$work/tablet.log" &
tablet=$!
for _ in $(seq 50); do [ -s "$work/tablet.log" ] && break; sleep 0.1; done
control="$(head -n1 "$work/tablet.log" | sed -n 's/^tablet_demo: control \([0-9]*\),.*/\1/p')"
"$build/bin/tvlx_usbmux_test_daemon" --listen "$TVLX_USBMUX_ADDRESS" --device "1:SIMULATED-IPAD:127.0.0.1:$control" \
  > "$work/daemon.log" 2>&1 &
pids+=($!)
tail -n +2 -f "$work/tablet.log" &
pids+=($!)
./scripts/run-agent.sh "$build" -hideui > "$work/agent.log" 2>&1 &
pids+=($!)

status=0
wait "$tablet" || status=$?
sleep 0.5  # the tail shows the tablet's last lines
echo "== where the pen and touch input goes (device, monitor)"
"$ctl" input-mapping
echo "== monitors"
"$ctl" monitors
echo "== the pen device's last reports"
"$ctl" hid | grep -P 'PID_1715.*\tinput\t' | tail -n 4 || true
if [ "$status" -eq 0 ] && "$ctl" hid | grep -qP 'PID_1715.*\tinput\t'; then
  echo "== the tablet showed the stream (last picture: $picture) and the pen device got the stroke"
else
  echo "== the demo did not complete; the agent's output:" >&2
  tail -n 20 "$work/agent.log" >&2
  status=1
fi
exit "$status"
