#!/usr/bin/env bash
# Builds the page into ui/dist when one of its sources is newer than the last build, and says so
# in one line; the build's own listing (every font file) shows only when it fails.
set -euo pipefail
# npm's notice of a newer npm is about npm, not this build: it stays out of the output.
export npm_config_update_notifier=false
cd "$(dirname "$0")/../ui"
built=dist/index.html
sources=(src public scripts index.html package.json package-lock.json tsconfig.json vite.config.ts node_modules/.package-lock.json)
if [ -f "$built" ] && [ -z "$(find "${sources[@]}" -newer "$built" -print -quit 2>/dev/null)" ]; then
  exit 0
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! npm run --silent build >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
echo "Built the page into ui/dist"
