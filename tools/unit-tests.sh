#!/usr/bin/env bash
# Builds the project in a folder of its own with one compiler and build type
# and runs the unit tests there (no benchmarks, no end-to-end tests), so that
# every compiler's build stays green. CALVENTO_SANITIZE=address|thread
# builds and runs them under sanitizers (CI's clang build is its address
# sanitizer build too).
# Usage: tools/unit-tests.sh DIR BUILD_TYPE C_COMPILER CXX_COMPILER
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1 type=$2 cc=$3 cxx=$4
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCALVENTO_SANITIZE="${CALVENTO_SANITIZE:-}" -DCALVENTO_BENCH=OFF ${CALVENTO_CMAKE_ARGS:-} >/dev/null
. "$top/tools/sanitizer-env.sh"
cmake --build "$dir" --parallel "${JOBS:-$(nproc)}"
cd "$dir" && ctest --output-on-failure -L unit -j "$(nproc)"
