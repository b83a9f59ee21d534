#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs each for a
# bounded time; a finding fails the run and leaves its input in build-fuzz.
# Usage: fuzz/run.sh [seconds per target, default 60]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
dir="$top/build-fuzz"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCALVENTO_FUZZ=ON -DCALVENTO_BENCH=OFF -DCALVENTO_GTK=OFF >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target $(cd "$top/fuzz" && ls *.cpp | sed 's/\.cpp$//; s/^/calvento_fuzz_/')
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for src in "$top"/fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  corpus="$dir/corpus-$name"
  mkdir -p "$corpus"
  dict=()
  if [ -f "$top/fuzz/$name.dict" ]; then dict=(-dict="$top/fuzz/$name.dict"); fi
  echo "fuzzing $name for ${seconds}s"
  "$dir/fuzz/calvento_fuzz_$name" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$dir/" "$corpus" 2>&1 | tail -n 12
  # A finding makes the fuzzer exit non-zero; pipefail passes that on.
done
