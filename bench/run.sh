#!/usr/bin/env bash
# Builds an optimised vorlen with the benchmark helpers and measures it beside its peers.
# Writes the table to docs/performance.md (or the file given). --quick for a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
VORLEN_SETUP_BENCH=1 bash scripts/setup.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVORLEN_BUILD_BENCH=ON -DVORLEN_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target vorlen vorlen_bench hello_server
output=docs/performance.md
args=()
for arg in "$@"; do
  case $arg in
    --quick) args+=(--quick) ;;
    *) output=$arg ;;
  esac
done
python3 bench/run.py build/bench "$output" "${args[@]}"
