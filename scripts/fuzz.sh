#!/usr/bin/env bash
# Runs every built fuzz target for the given number of seconds (default 30)
# from its seed corpus; a finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shopt -s nullglob
targets=(build/fuzz/fuzz/*_fuzz)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz: no targets built" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  name="$(basename "$target")"
  work="build/fuzz/corpus/$name"
  mkdir -p "$work"
  seeds="fuzz/corpus/${name%_fuzz}"
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build/fuzz/" "$work" $( [ -d "$seeds" ] && echo "$seeds" )
done
