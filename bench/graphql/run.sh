#!/usr/bin/env bash
# Runs the GraphQL bench in Node with the front end's own packages (linked beside it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ui=$here/../../ui
if [ ! -x "$ui/node_modules/.bin/vitest" ]; then
  echo "bench_graphql: ui/node_modules is missing (run scripts/npm-deps.sh)" >&2
  exit 1
fi
[ -e "$here/node_modules" ] || ln -s ../../ui/node_modules "$here/node_modules"
cd "$here"
exec timeout -k 10 240 "$ui/node_modules/.bin/vitest" run --config vitest.config.mjs --reporter=verbose
