#!/usr/bin/env bash
# Starts a platform host with the built drivers installed, shows its device
# tree and display topology, and keeps it running until Ctrl-C.
#   scripts/run-host.sh [BUILD_DIR [COMMAND...]]   (default build/default)
# With a COMMAND, runs it once the host is up and stops the host when it ends.
# The host's root is $TVLX_HOST_ROOT, else the host's default (tavolinex-host
# under $XDG_RUNTIME_DIR, or tavolinex-host-UID in the temporary folder).
# While it runs, in another shell with the same TVLX_HOST_ROOT:
#   BUILD_DIR/src/display_client/tvlx_idd_ctl connect
#   BUILD_DIR/src/platform/host/tvlx_hostctl monitors
set -euo pipefail
cd "$(dirname "$0")/.."

build="$(cd "${1:-build/default}" && pwd)"
host="$build/src/platform/host/tvlx_platform_host"
ctl="$build/src/platform/host/tvlx_hostctl"
display="$build/src/drivers/display/Tavolinex_vdispidd.so"
bus="$build/src/drivers/hid_bus/Tavolinex_vhidbus.so"

[ -x "$host" ] || { echo "build first: $host is missing" >&2; exit 1; }
# The host's own default and its rule for the root: a private folder of
# this user, never another's or a link (the host itself refuses others).
TVLX_HOST_ROOT="$("$ctl" root)"
export TVLX_HOST_ROOT

install() {  # service module framework hardware-id description class
  "$ctl" install "$1" "$2" "$3" "$4" "$5" "$6" 2.0.11.0
  "$ctl" remove-device "$4" || true
  "$ctl" add-device "$4" >/dev/null
}
install Tavolinex_vdispidd "$display" iddcx 'root\Tavolinex_vdispidd' 'Tavolinex Virtual Display' Display
if [ -f "$bus" ]; then
  install Tavolinex_vhidbus "$bus" wdm 'root\Tavolinex_vhidbus' 'Tavolinex Virtual HID Bus' System
fi

"$host" &
pid=$!
trap '"$ctl" stop >/dev/null 2>&1 || kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 50); do
  "$ctl" devices >/dev/null 2>&1 && break
  sleep 0.1
done

echo "== devices ($TVLX_HOST_ROOT)"
"$ctl" devices
echo "== monitors"
"$ctl" monitors
if [ -f "$bus" ]; then
  echo "== HID children"
  "$ctl" hid
fi
if [ "$#" -gt 1 ]; then
  shift
  "$@"
  exit $?
fi
echo "== running; Ctrl-C stops the host"
wait "$pid"
