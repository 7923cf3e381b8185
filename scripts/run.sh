#!/usr/bin/env bash
# Installs what is missing, builds the product and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh default
echo "Built into build/default. The runnable product (agent and platform host) is not built yet."
