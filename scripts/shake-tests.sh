#!/usr/bin/env bash
# Shakes out flaky tests before they reach CI: runs the tests of a built
# preset ROUNDS times on two processors while one busy process per other
# processor keeps the machine loaded, then names every test that failed at
# least once, with its output.
#   scripts/shake-tests.sh [PRESET] [ROUNDS] [CTEST_REGEX]
# PRESET defaults to default, ROUNDS to 5, the regex to every test.
# TVLX_SHAKE_CPUS picks the processors of the tests (default 0,1).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
rounds="${2:-5}"
regex="${3:-}"
cpus="${TVLX_SHAKE_CPUS:-0,1}"
[ -d "build/$preset" ] || { echo "shake-tests: build/$preset is not built (scripts/build.sh $preset)" >&2; exit 2; }

out="build/$preset/shake"
rm -rf "$out"
mkdir -p "$out"

# The load: a busy loop on every processor the tests do not run on.
load=()
stop_load() { [ "${#load[@]}" -eq 0 ] || kill "${load[@]}" 2>/dev/null || true; }
trap stop_load EXIT
for cpu in $(seq 0 $(($(nproc) - 1))); do
  case ",$cpus," in *",$cpu,"*) continue ;; esac
  taskset -c "$cpu" sh -c 'while :; do :; done' &
  load+=("$!")
done

args=(--preset "$preset" --output-on-failure)
[ -z "$regex" ] || args+=(-R "$regex")
for round in $(seq 1 "$rounds"); do
  echo "shake-tests: round $round of $rounds"
  if taskset -c "$cpus" ctest "${args[@]}" > "$out/round-$round.log" 2>&1; then
    continue
  fi
  failed="build/$preset/Testing/Temporary/LastTestsFailed.log"
  [ -f "$failed" ] && sed 's/^[0-9]*://' "$failed" | sed "s/\$/ (round $round)/" >> "$out/failed.txt"
done

if [ ! -s "$out/failed.txt" ]; then
  echo "shake-tests: no test failed in $rounds rounds"
  exit 0
fi
echo "shake-tests: tests that failed:"
cat "$out/failed.txt"
# ctest prints a failed test's output right after its result line, up to
# the next result line.
while read -r name round; do
  echo "===== $name, round ${round//[!0-9]/}"
  awk -v t="$name" '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { p = index($0, ": " t " ") > 0 && $0 !~ /Passed/ }
    p' "$out/round-${round//[!0-9]/}.log" | head -400
done < "$out/failed.txt"
exit 1
