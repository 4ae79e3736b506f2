#!/usr/bin/env bash
# Runs every test: the C++ suites through ctest, then the front end's Vitest suite.
# Runs all of them, then exits non-zero if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
failed=0

# JOBS bounds both runners, for machines that build several trees at once.
jobs=${JOBS:-$(nproc)}
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 || failed=1

if [ -f ui/package.json ]; then
  (cd ui && npx vitest run ${JOBS:+--maxWorkers "$JOBS"}) || failed=1
fi

exit $failed
