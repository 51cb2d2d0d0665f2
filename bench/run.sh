#!/usr/bin/env bash
# Builds an optimised vorlen with the benchmark helpers and measures it beside its peers.
# Writes the table to docs/performance.md (or the file given). --quick for a short run;
# --only SECTION,... for some of the measurements (see bench/run.py).
set -euo pipefail
cd "$(dirname "$0")/.."
VORLEN_SETUP_BENCH=1 bash scripts/setup.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVORLEN_BUILD_BENCH=ON -DVORLEN_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target vorlen vorlen_bench hello_server hello_fetch
output=docs/performance.md
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --quick) args+=(--quick) ;;
    --only) args+=(--only "$2"); shift ;;
    *) output=$1 ;;
  esac
  shift
done
python3 bench/run.py build/bench "$output" "${args[@]}"
