#!/usr/bin/env bash
# Runs the save memory bench against the program given (see bench/support/program_bench.sh).
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../support/program_bench.sh" "$here/save_memory.bench.mjs" 600 "$@"
