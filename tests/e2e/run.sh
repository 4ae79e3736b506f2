#!/usr/bin/env bash
# Runs the end-to-end suite against one binary: a private X server (xvfb-run) and D-Bus session
# (dbus-run-session), WebKitWebDriver started by the test itself on 127.0.0.1.
#   run.sh <shell-host-binary> [<application-binary>] [<test file> ...]
# Without test files it runs every *.test.js here; ctest gives each file its own run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:?usage: run.sh <shell-host-binary> [<application-binary>] [<test file> ...]}")
app=${2:+$(realpath "$2")}
shift $(( $# < 2 ? $# : 2 ))
if [ $# -gt 0 ]; then files=("$@"); else files=("$here"/*.test.js); fi
for tool in WebKitWebDriver xvfb-run dbus-run-session node; do
  if ! command -v "$tool" >/dev/null; then
    echo "shell e2e: $tool is missing (scripts/deps.sh installs webkit2gtk-driver, xvfb, dbus, nodejs)" >&2
    exit 1
  fi
done
if [ ! -d "$here/node_modules/selenium-webdriver" ]; then
  # Parallel ctest runs of several files share one install.
  (cd "$here" && flock "$here/.npm-install.lock" sh -c \
    '[ -d node_modules/selenium-webdriver ] || npm ci --no-audit --no-fund --loglevel=error')
fi
export MOLVEK_E2E_BINARY=$binary
export MOLVEK_E2E_APP=$app
export MOLVEK_E2E_ARTIFACTS=${MOLVEK_SOURCE_DIR:-$here/../..}/tests/artifacts
# Each session's driver and program output, printed below when the run fails.
logs=$(mktemp -d "${TMPDIR:-/tmp}/molvek-e2e-logs.XXXXXX")
export MOLVEK_E2E_LOGS=$logs
trap 'rm -rf "$logs"' EXIT
# -k: the hard stop also reaches a hung X server or web process.
# A random first display number: parallel ctest runs of xvfb-run -a race for the same one.
status=0
timeout -k 10 280 xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1600x1000x24" \
  dbus-run-session -- node --test --test-concurrency=1 "${files[@]}" || status=$?
if [ "$status" -ne 0 ]; then
  [ "$status" -eq 124 ] && echo "shell e2e: the run reached its hard stop of 280 s" >&2
  for log in "$logs"/*.log; do
    [ -e "$log" ] || continue
    echo "---- $(basename "$log"): the driver's and the program's output" >&2
    tail -c 65536 "$log" >&2
  done
fi
exit "$status"
