#!/usr/bin/env bash
# Sets up a fresh Debian machine for building and testing vorlen. Idempotent: installs only the
# packages that are missing, and the npm packages only when their lock file changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake pkg-config
  libcpp-httplib-dev libcurl4-openssl-dev nlohmann-json3-dev libzip-dev libbz2-dev libb2-dev
  libspdlog-dev libfmt-dev libgtest-dev libgmock-dev libsodium-dev
  # tests: fixtures made by other tools, a test CA, faults for real, the browser
  python3 zip unzip openssl curl e2fsprogs util-linux chromium minisign
  # fuzzing and the Windows cross-compile
  clang-19 libclang-rt-19-dev g++-mingw-w64-x86-64-posix wine64 xvfb xauth
  # the Windows libraries from Debian's source packages (scripts/windows-libs.sh)
  libz-mingw-w64-dev dpkg-dev autoconf automake libtool ninja-build patch
)
if [ "${VORLEN_SETUP_BENCH:-0}" = 1 ]; then
  packages+=(wrk nginx-light libarchive-tools hyperfine)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "Node.js 20 and npm are needed for the front end" >&2
  exit 1
fi

npm_install() { # folder
  local dir=$1 stamp=$1/node_modules/.vorlen-lock
  if [ -f "$dir/package-lock.json" ] && [ -f "$stamp" ] && cmp -s "$dir/package-lock.json" "$stamp"; then
    return
  fi
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$dir/package-lock.json" "$stamp"
}
npm_install web
[ -f tests/browser/package.json ] && npm_install tests/browser
echo "Setup complete."
