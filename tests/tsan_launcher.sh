#!/usr/bin/env bash
# Runs one test program of the ThreadSanitizer build. Now and then the
# runtime of Debian's GCC cannot map its own shadow memory ("failed to
# allocate ... errno: 12") and the program dies of it in the middle of a
# test: such a run alone is repeated, at most twice. A race report, a failed
# test or any other exit is passed on as it is.
set -u
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2 3; do
  "$@" >"$out" 2>&1
  rc=$?
  cat "$out"
  if [ "$rc" -eq 0 ] || [ "$attempt" -eq 3 ] ||
     ! grep -q 'ThreadSanitizer failed to allocate' "$out" ||
     grep -q 'WARNING: ThreadSanitizer:' "$out"; then
    break
  fi
  echo "tsan_launcher: the sanitizer's runtime could not map its memory; running once more"
done
exit "$rc"
