#!/usr/bin/env bash
# Runs the import preview bench against the program given: a private X server and D-Bus session.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
e2e=$here/../../tests/e2e
if [ ! -d "$e2e/node_modules/selenium-webdriver" ]; then
  (cd "$e2e" && npm ci --no-audit --no-fund --loglevel=error)
fi
export MOLVEK_BENCH_APP=$(realpath "${1:?usage: run.sh <molvek binary>}")
exec timeout -k 10 240 xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1600x1000x24" \
  dbus-run-session -- node "$here/preview.bench.mjs"
