#!/usr/bin/env bash
# Runs the import preview bench against the program given (see bench/support/program_bench.sh).
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../support/program_bench.sh" "$here/preview.bench.mjs" 240 "$@"
