#!/usr/bin/env bash
# scripts/run.sh takes the build tree as its first argument and hands the program only the rest:
# `make run` calls it with the tree's name, which the program must not get as a file to open.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/app"
printf '#!/bin/sh\nfor a; do printf "[%%s]" "$a"; done\n' >"$tree/app/molvek"
chmod +x "$tree/app/molvek"
fail=0
check() {
  local want=$1
  shift
  local got
  got=$("$root/scripts/run.sh" "$@")
  if [ "$got" != "$want" ]; then
    echo "run.sh $*: the program got '$got', not '$want'"
    fail=1
  fi
}
check "" "$tree"
check "[--new-window][a b]" "$tree" --new-window "a b"
exit $fail
