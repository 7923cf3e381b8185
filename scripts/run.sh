#!/usr/bin/env bash
# Installs what is missing, builds the product and runs what of it stands
# today: the platform host with the virtual display and HID drivers
# installed, listing its devices and monitors until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh default
exec ./scripts/run-host.sh build/default
