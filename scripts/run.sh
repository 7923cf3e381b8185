#!/usr/bin/env bash
# Installs what is missing, builds the product and runs it: the platform
# host with the virtual display and HID drivers installed, and the agent
# program Tavolinex on it until its tray menu's Exit (or Ctrl-C).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh default
exec ./scripts/run-host.sh build/default ./scripts/run-agent.sh build/default "$@"
