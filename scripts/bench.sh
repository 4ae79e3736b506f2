#!/usr/bin/env bash
# Runs every benchmark binary at its full sizes, each on its own; each prints its own figures and
# ratios. A benchmark that fails does not stop the others: every failure is named at the end and
# the script then exits non-zero.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
MOLVEK_SKIP_NPM=none scripts/npm-deps.sh || exit 1
# The quick mode is for `make test`; here every benchmark runs at its full sizes.
unset MOLVEK_BENCH_QUICK
failed=()
benches=$(find "$build/bench" -maxdepth 2 -type f -executable -name 'bench_*' | sort)
if [ -z "$benches" ]; then
  echo "bench: no benchmark in $build/bench (run make build first)" >&2
  exit 1
fi
for b in $benches; do
  name=$(basename "$b")
  echo "== $name"
  "$b"
  rc=$?
  if [ $rc -ne 0 ]; then
    echo "== $name FAILED (exit status $rc)"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: ${#failed[@]} failed: ${failed[*]}" >&2
  exit 1
fi
echo "bench: every benchmark ran to its end"
