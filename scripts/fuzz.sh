#!/usr/bin/env bash
# Runs every built fuzz target for the given number of seconds (default 30)
# from its seed corpus; a finding fails the run. Targets run side by side,
# one per processor this shell may use: each is single-threaded, so each
# still gets a processor for its whole time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shopt -s nullglob
targets=(build/fuzz/fuzz/*_fuzz)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz: no targets built" >&2
  exit 1
fi
parallel="$(nproc)"
failed=0
pids=()
logs=()

# Waits for the oldest run still going and reports it.
finish_oldest() {
  local pid="${pids[0]}" log="${logs[0]}" name
  pids=("${pids[@]:1}")
  logs=("${logs[@]:1}")
  name="$(basename "$log" .log)"
  if wait "$pid"; then
    echo "fuzz: $name: $(grep -E '^Done [0-9]+ runs' "$log" || echo done)"
  else
    failed=1
    echo "fuzz: $name found a fault (its whole output follows)" >&2
    cat "$log" >&2
  fi
}

for target in "${targets[@]}"; do
  if [ "${#pids[@]}" -ge "$parallel" ]; then finish_oldest; fi
  name="$(basename "$target")"
  work="build/fuzz/corpus/$name"
  mkdir -p "$work"
  seeds="fuzz/corpus/${name%_fuzz}"
  log="build/fuzz/$name.log"
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build/fuzz/" "$work" $( [ -d "$seeds" ] && echo "$seeds" ) > "$log" 2>&1 &
  pids+=("$!")
  logs+=("$log")
done
while [ "${#pids[@]}" -gt 0 ]; do finish_oldest; done
exit "$failed"
