#!/usr/bin/env bash
# Runs the stalls benchmark against one binary under a private X server and D-Bus session.
#   run.sh <molvek binary> [case...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:?usage: run.sh <molvek binary> [case...]}")
shift
e2e=$here/../../tests/e2e
if [ ! -d "$e2e/node_modules/selenium-webdriver" ]; then
  (cd "$e2e" && npm ci --no-audit --no-fund --loglevel=error)
fi
exec timeout -k 10 900 xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1600x1000x24" \
  dbus-run-session -- node "$here/stalls.js" "$binary" "$@"
