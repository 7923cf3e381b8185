#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test on the plain build,
# the AddressSanitizer/UndefinedBehaviorSanitizer build and the
# ThreadSanitizer build, then a short fuzzing run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

for preset in default asan; do
  echo "== build and test: $preset"
  ./scripts/build.sh "$preset"
  ctest --preset "$preset"
done

echo "== build and test: tsan"
./scripts/build.sh tsan
ctest --preset tsan

echo "== fuzz"
./scripts/build.sh fuzz
./scripts/fuzz.sh "${TVLX_FUZZ_SECONDS:-30}"
