#!/usr/bin/env bash
# Runs the agent program Tavolinex of a build (default build/default) on the
# running display, or on a private X server with a tray host when there is
# none. The simulated system says Windows 11 unless its facts say otherwise.
#   scripts/run-agent.sh [BUILD_DIR] [-hideui]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build/default}" && pwd)"
shift || true
# The host's own default and its rule for the root: a private folder of
# this user, never another's or a link (the host itself refuses others).
TVLX_HOST_ROOT="$("$build/src/platform/host/tvlx_hostctl" root)"
export TVLX_HOST_ROOT
facts="$TVLX_HOST_ROOT/system.ini"
[ -f "$facts" ] || printf '[system]\nversion=10.0.22631\n' > "$facts"
# The browser's sandbox cannot run as root.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
agent="$build/bin/Tavolinex"
if [ -n "${DISPLAY:-}" ]; then
  exec "$agent" "$@"
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24" bash -c 'trayer --edge bottom --align right & exec "$0" "$@"' "$agent" "$@"
