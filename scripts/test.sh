#!/usr/bin/env bash
# Sets up the machine, builds vorlen and runs every test: unit and integration tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, the server tests under ThreadSanitizer, the
# browser tests, the fuzz targets briefly, the Windows build (built with its libraries from
# Debian's sources in the background meanwhile) with its tests under wine, the Debian package and
# the Linux tarball.
# The plain debug build runs the same tests with less checking, so CI builds only the sanitized
# one: a 2-core machine spends most of this script compiling.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# A warning in the project's own code fails every build below but the fuzz one.
export VORLEN_WERROR=ON

bash scripts/setup.sh

started=$(date +%s)
step() { printf '\n==== [%ss] %s\n' "$(( $(date +%s) - started ))" "$*"; }

run_preset() { # preset
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$((jobs > 4 ? jobs : 4))"
}

# The page's bundle first, so that the builds below never make it side by side.
(cd web && sh ../scripts/build-web.sh)

# Meanwhile, at low priority so that the tests in front keep their pace, the Windows libraries
# (skipped when build/mingw-prefix is up to date), the Windows build and the Debian package:
# on two cores they fill the time the tests spend waiting.
mkdir -p build
nice -n 10 bash -c '
  set -euo pipefail
  bash scripts/windows-libs.sh
  cmake --preset mingw >/dev/null
  cmake --build --preset mingw -j "$1"
  cmake --preset deb >/dev/null
  cmake --build --preset deb -j "$1" --target package
  cmake --preset tarball >/dev/null
  cmake --build --preset tarball -j "$1" --target package
' background "$jobs" >build/background.log 2>&1 &
background=$!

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
if ! wait "$background"; then
  cat build/background.log >&2
  echo "The Windows build or a Linux package failed (build/background.log above)" >&2
  exit 1
fi
grep -E '^(  [a-z0-9-]+: [0-9]+ s|Windows libraries)' build/background.log || true
# Under wine the tests mostly wait: run more of them than there are cores.
ctest --preset mingw -j "$((jobs * 4 > 8 ? jobs * 4 : 8))"

step "Debian package (no self-update)"
python3 tests/package/check_packages.py deb build/deb/vorlen_*_amd64.deb

step "Linux tarball (libraries beside the executable)"
python3 tests/package/check_packages.py tarball build/tarball/vorlen-*-linux-x64.tar.gz

step "all tests passed"
