#!/usr/bin/env bash
# Fault injection over a scripted workload in the real program (not part of `make test`: a long
# run): the user's edits and Ctrl+S in the window, an agent's saves, variables and sends through
# MCP, an outside editor writing and renaming request files of the same folder, and random kill -9
# of the program. After each restart it checks that nothing shown as saved is lost (the folder's
# files, "workspace.json") and nothing is corrupt. See scripts/kill-workload.mjs.
#   scripts/kill-workload.sh [build]   the build folder (default build; `molvek` built)
#   KILLS          kills (default 60)
#   KILL_SEED      the random seed (default: the time), printed so that a run can be repeated
#   KILL_MIN_MS, KILL_MAX_MS   the workload's time before each kill (default 300 and 3000)
# Exit status: 0 when nothing was lost or corrupt, 1 otherwise; the figures are printed last.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
app=$(realpath "$build/app/molvek")
e2e=tests/e2e
for tool in WebKitWebDriver xvfb-run dbus-run-session node python3; do
  command -v "$tool" > /dev/null || { echo "kill-workload: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done
[ -d "$e2e/node_modules/selenium-webdriver" ] || (cd "$e2e" && npm ci --no-audit --no-fund --loglevel=error)
[ -d tests/peers/mcp/node_modules/@modelcontextprotocol/sdk ] || (cd tests/peers/mcp && npm ci --no-audit --no-fund --loglevel=error)
logs=$(mktemp -d "${TMPDIR:-/tmp}/molvek-kill-logs.XXXXXX")
trap 'rm -rf "$logs"' EXIT
export MOLVEK_E2E_APP=$app MOLVEK_E2E_LOGS=$logs MOLVEK_SOURCE_DIR=$PWD
export MOLVEK_E2E_ARTIFACTS=$PWD/tests/artifacts
xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1600x1000x24" \
  dbus-run-session -- node scripts/kill-workload.mjs
