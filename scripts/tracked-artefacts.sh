#!/usr/bin/env bash
# Fails when git tracks a file that a run leaves behind: a V8 log (node --prof writes
# isolate-*-v8.log), a core dump (core, core.<pid>) or a save's temporary sibling (*.tmp~). Such a
# file was committed once by a plain `git add -A`; .gitignore keeps new ones out, this catches one
# added on purpose or before the pattern was there.
set -uo pipefail
cd "$(dirname "$0")/.."
if ! git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  echo "tracked artefacts: not a git checkout, nothing to check"
  exit 0
fi
found=$(git ls-files -z | tr '\0' '\n' | awk -F/ '$NF ~ /^isolate-.*-v8\.log$|^core(\.[0-9]+)?$|\.tmp~$/')
if [ -n "$found" ]; then
  echo "tracked artefacts: git tracks run output, which belongs in no commit (git rm --cached it):" >&2
  sed 's/^/  /' <<< "$found" >&2
  exit 1
fi
echo "tracked artefacts: none"
