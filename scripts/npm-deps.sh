#!/usr/bin/env bash
# Installs the npm packages of every package folder (front end, test peers, end-to-end tests)
# from its committed lock file; skips a folder whose node_modules is newer than its lock.
# bench/mock (Prism, minutes to install) only comes with `make bench`, which sets MOLVEK_SKIP_NPM=none.
# MOLVEK_NPM_ONLY=ui (as `make run` sets it) installs the page's folder alone.
set -euo pipefail
# npm's notice of a newer npm is about npm, not this build: it stays out of the output.
export npm_config_update_notifier=false
cd "$(dirname "$0")/.."
while IFS= read -r lock; do
  dir=$(dirname "$lock")
  if [ -n "${MOLVEK_NPM_ONLY:-}" ] && [ "$dir" != "./${MOLVEK_NPM_ONLY}" ]; then continue; fi
  stamp="$dir/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
    echo "npm: installing packages in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done < <(find . -name package-lock.json -not -path '*/node_modules/*' -not -path './build*' \
           -not -path "${MOLVEK_SKIP_NPM:-./bench/mock}/*" | sort)
