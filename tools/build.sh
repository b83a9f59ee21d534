#!/usr/bin/env bash
# Configures and builds into a build folder (default: build).
# CALVENTO_SANITIZE=address|thread builds with sanitizers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build}
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} \
  -DCALVENTO_SANITIZE="${CALVENTO_SANITIZE:-}" ${CALVENTO_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" --parallel "${JOBS:-$(nproc)}"
