#!/usr/bin/env bash
# Configures and builds into a build folder (default: build); further
# arguments name the targets to build (default: all of them).
# CALVENTO_SANITIZE=address|thread builds with sanitizers; JOBS= sets the
# number of parallel compile jobs.
# Usage: tools/build.sh [DIR [TARGET...]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build}
shift || true
targets=()
if [ $# -gt 0 ]; then targets=(--target "$@"); fi
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} \
  -DCALVENTO_SANITIZE="${CALVENTO_SANITIZE:-}" ${CALVENTO_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" --parallel "${JOBS:-$(nproc)}" "${targets[@]}"
