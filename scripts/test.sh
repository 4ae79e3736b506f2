#!/usr/bin/env bash
# Runs every test: the C++ suites through ctest and, beside them, the front end's Vitest suite.
# Runs all of them, then exits non-zero if any failed. A failure is summed up once more at the
# very end (which tests, and the last lines each printed), since a CI log is often read from
# its tail only; the whole output stays above.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
failed=0
summary=$build/test-failures.txt
: > "$summary"

# JOBS bounds both runners, for machines that build several trees at once. Without it ctest runs
# at least six entries at a time: the window's files spend most of their time waiting on the
# page (two cores sit about half idle under four of them). Vitest's files are all CPU: they run
# meanwhile, a worker a core (its own default leaves one core idle), and print after ctest.
cores=$(nproc)
ctest_jobs=${JOBS:-$((cores < 6 ? 6 : cores))}
vitest_jobs=${JOBS:-$cores}
vitest_log=$build/vitest.log
vitest_pid=
if [ -f ui/package.json ]; then
  (cd ui && exec npx vitest run --maxWorkers "$vitest_jobs") > "$vitest_log" 2>&1 &
  vitest_pid=$!
fi

if ! ctest --test-dir "$build" --output-on-failure -j "$ctest_jobs" --timeout 900; then
  failed=1
  scripts/ctest-failures.sh "$build" >> "$summary"
fi

if [ -n "$vitest_pid" ]; then
  wait "$vitest_pid"
  vitest_status=$?
  echo "== Vitest"
  cat "$vitest_log"
  if [ "$vitest_status" -ne 0 ]; then
    failed=1
    { echo "== Vitest failures"; grep -E '^ *(FAIL|×|❯ .*\.test\.|AssertionError|Error:)' "$vitest_log" | head -60; } >> "$summary"
  fi
fi

if [ -s "$summary" ]; then
  echo "== tests that failed"
  cat "$summary"
fi
exit $failed
