#!/usr/bin/env bash
# Runs every benchmark binary; each prints its own figures and ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
MOLVEK_SKIP_NPM=none scripts/npm-deps.sh
for b in $(find "$build/bench" -maxdepth 2 -type f -executable -name 'bench_*' | sort); do
  echo "== $(basename "$b")"
  "$b"
done
