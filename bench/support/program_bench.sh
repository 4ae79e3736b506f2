#!/usr/bin/env bash
# Runs a bench script that drives the real program (WebKitWebDriver, through tests/e2e's
# packages) in a private X server and D-Bus session, bounded to SECONDS.
#   program_bench.sh <script> <seconds> <molvek binary>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=${1:?usage: program_bench.sh <script> <seconds> <molvek binary>}
seconds=${2:?usage: program_bench.sh <script> <seconds> <molvek binary>}
e2e=$here/../../tests/e2e
if [ ! -d "$e2e/node_modules/selenium-webdriver" ]; then
  (cd "$e2e" && npm ci --no-audit --no-fund --loglevel=error)
fi
export MOLVEK_BENCH_APP=$(realpath "${3:?usage: program_bench.sh <script> <seconds> <molvek binary>}")
exec timeout -k 10 "$seconds" xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1600x1000x24" \
  dbus-run-session -- node "$script"
