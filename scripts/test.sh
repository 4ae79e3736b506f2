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

# Vitest's workers wait on their set-up as much as they compute: two a core finish sooner
# (a 2-core run took 264 s instead of 365 s).
if [ -f ui/package.json ]; then
  (cd ui && npx vitest run --maxWorkers "${JOBS:-$(( $(nproc) * 2 ))}") || failed=1
fi

exit $failed
