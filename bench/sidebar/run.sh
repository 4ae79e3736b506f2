#!/usr/bin/env bash
# Runs the sidebar bench against the program given (see bench/support/program_bench.sh).
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../support/program_bench.sh" "$here/sidebar.bench.mjs" 240 "$@"
