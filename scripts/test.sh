#!/usr/bin/env bash
# Sets up the machine, builds vorlen and runs every test: unit and integration tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, the server tests under ThreadSanitizer, the
# browser tests, the fuzz targets briefly, the Windows build (its libraries built from Debian's
# sources in the background meanwhile) with its tests under wine, and the Debian package.
# The plain debug build runs the same tests with less checking, so CI builds only the sanitized
# one: a 2-core machine spends most of this script compiling.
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

# The Windows libraries build meanwhile (skipped when build/mingw-prefix is up to date).
mkdir -p build
bash scripts/windows-libs.sh >build/windows-libs.log 2>&1 &
windows_libs=$!

step "asan build: unit and integration tests"
run_preset asan

if [ -x scripts/test-tsan.sh ]; then
  step "tsan build: server and integration tests"
  bash scripts/test-tsan.sh
fi

if [ -f tests/browser/package.json ]; then
  step "browser tests (Debian chromium)"
  VORLEN_EXE="$PWD/build/asan/src/vorlen" bash tests/browser/run.sh
fi

if [ -x scripts/fuzz.sh ]; then
  step "fuzz targets, briefly"
  bash scripts/fuzz.sh 10
fi

step "Windows build and its tests under wine"
if ! wait "$windows_libs"; then
  cat build/windows-libs.log >&2
  exit 1
fi
cat build/windows-libs.log
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
# Under wine the tests mostly wait: run more of them than there are cores.
ctest --preset mingw -j "$((jobs * 4 > 8 ? jobs * 4 : 8))"

step "Debian package (no self-update)"
cmake --preset deb >/dev/null
cmake --build --preset deb -j "$jobs" --target package
python3 tests/package/check_packages.py deb build/deb/vorlen_*_amd64.deb

step "all tests passed"
