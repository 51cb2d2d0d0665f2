#!/usr/bin/env bash
# Sets up the machine, builds vorlen and runs every test: unit and integration tests in the
# debug build and under AddressSanitizer + UndefinedBehaviorSanitizer, the server tests under
# ThreadSanitizer, the browser tests, the fuzz targets briefly, and the Windows build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh

started=$(date +%s)
step() { printf '\n==== [%ss] %s\n' "$(( $(date +%s) - started ))" "$*"; }

run_preset() { # preset
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$((jobs > 4 ? jobs : 4))"
}

step "debug build: unit and integration tests"
run_preset debug

step "asan build: unit and integration tests"
run_preset asan

if [ -x scripts/test-tsan.sh ]; then
  step "tsan build: server and integration tests"
  bash scripts/test-tsan.sh
fi

if [ -f tests/browser/package.json ]; then
  step "browser tests (Debian chromium)"
  VORLEN_EXE="$PWD/build/debug/src/vorlen" bash tests/browser/run.sh
fi

if [ -x scripts/fuzz.sh ]; then
  step "fuzz targets, briefly"
  bash scripts/fuzz.sh 10
fi

step "Windows build and its tests under wine"
bash scripts/windows-libs.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
ctest --preset mingw -j "$((jobs > 4 ? jobs : 4))"

step "all tests passed"
