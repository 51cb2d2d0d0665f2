#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 and runs each for the given number of seconds
# (default 60), starting from seeds made from the test fixtures. Crashes land in build/fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
# The list of targets is fuzz/CMakeLists.txt's.
cmake --build --preset fuzz -j "$(nproc)" --target fuzzers

corpus=build/fuzz/corpus
crashes=build/fuzz/crashes
mkdir -p "$crashes"
python3 fuzz/make_seeds.py "$corpus"

# The targets run side by side: briefly each, and not one after the other.
mapfile -t targets < build/fuzz/fuzz/targets.txt
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$corpus/$target-run"
  build/fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/$target-" -print_final_stats=1 \
    "$corpus/$target-run" "$corpus/$target" >"build/fuzz/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]} log=build/fuzz/${targets[$i]}.log
  if ! wait "${pids[$i]}"; then
    echo "fuzz_$target FAILED:"; tail -40 "$log"; status=1
  fi
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo '?')
  echo "fuzz_$target: $runs executions in ${seconds}s"
done
exit $status
