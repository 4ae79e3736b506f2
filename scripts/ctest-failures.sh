#!/usr/bin/env bash
# Names the ctest entries of the last run in a build folder that failed, each with what it
# said of the failure: googletest's failure messages and node's failed subtests (TAP's "not ok",
# with the error that follows) with a few lines after each, then the
# last lines of its output, all read from ctest's own log of that run.
set -uo pipefail
build=${1:-build}
lines=${FAILURE_LINES:-25}
failed_list=$build/Testing/Temporary/LastTestsFailed.log
log=$build/Testing/Temporary/LastTest.log
[ -f "$failed_list" ] || exit 0
while IFS=: read -r _ name; do
  [ -n "$name" ] || continue
  # A test's output runs from its '"name" start time' header to the next '<end of output>'.
  output=$(awk -v name="$name" '
    index($0, "\"" name "\" start time:") == 1 { on = 1; next }
    on && /^<end of output>/ { exit }
    on { print }
  ' "$log")
  echo "== ctest failed: $name"
  grep -E -A 8 '(: Failure$|^\[  FAILED  \]|Assertion .* failed|terminate called|ERROR: AddressSanitizer|^ *not ok )' <<< "$output" | head -n 80
  echo "-- its last $lines lines"
  tail -n "$lines" <<< "$output"
done < "$failed_list"
