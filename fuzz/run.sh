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
cmake --build "$dir" --parallel "${JOBS:-$(nproc)}" --target $(cd "$top/fuzz" && ls *.cpp | sed 's/\.cpp$//; s/^/calvento_fuzz_/')
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# As many targets at once as there are cores, each for its full time.
fuzz_one() {
  local name=$1 corpus="$dir/corpus-$1" dict=()
  mkdir -p "$corpus"
  if [ -f "$top/fuzz/$name.dict" ]; then dict=(-dict="$top/fuzz/$name.dict"); fi
  "$dir/fuzz/calvento_fuzz_$name" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$dir/" "$corpus" > "$dir/fuzz-$name.log" 2>&1
}
pids=() names=() failed=0
report() {  # waits for the oldest running target and prints its outcome
  local status=0
  wait "${pids[0]}" || status=$?
  echo "fuzzed ${names[0]} for ${seconds}s (exit $status):"
  tail -n 12 "$dir/fuzz-${names[0]}.log"
  # A finding makes the fuzzer exit non-zero.
  if [ "$status" -ne 0 ]; then failed=1; fi
  pids=("${pids[@]:1}") names=("${names[@]:1}")
}
for src in "$top"/fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  if [ "${#pids[@]}" -ge "$(nproc)" ]; then report; fi
  echo "fuzzing $name for ${seconds}s"
  fuzz_one "$name" &
  pids+=($!) names+=("$name")
done
while [ "${#pids[@]}" -gt 0 ]; do report; done
exit "$failed"
