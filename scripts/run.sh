#!/usr/bin/env bash
# Starts the built program; until the window exists, says what was built.
set -euo pipefail
cd "$(dirname "$0")/.."
# The first argument names the build tree; the rest go to the program.
build=${1:-build}
[ $# -gt 0 ] && shift
if [ -x "$build/app/molvek" ]; then
  # Some desktops show a blank window with WebKitGTK's DMA-BUF renderer.
  export WEBKIT_DISABLE_DMABUF_RENDERER=${WEBKIT_DISABLE_DMABUF_RENDERER:-1}
  exec "$build/app/molvek" "$@"
fi
echo "Built the core libraries in $build:"
find "$build" -maxdepth 3 -name 'libmolvek_*.a' -printf '  %f\n' | sort
