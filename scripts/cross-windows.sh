#!/usr/bin/env bash
# The Windows build as far as Debian allows: compiles every translation unit of vorlen for
# Windows with mingw-w64, then links the Windows test program of the platform layer (which needs
# no third-party library) and runs it under wine.
#
# Debian ships no Windows builds of libcurl, libzip, libbz2 or libb2, so the program itself is
# compiled, not linked: the header-only libraries and the public headers of the others come from
# Debian's own /usr/include, each put on the include path on its own through a folder of links
# (all of /usr/include would bring glibc's headers in).
#
# Environment: VORLEN_CROSS_DIR (output folder, default build/mingw-cross), VORLEN_CROSS_RUN=0 to
# link the test program without running it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${VORLEN_CROSS_DIR:-$root/build/mingw-cross}
jobs=$(nproc)
triple=x86_64-w64-mingw32
cxx=$triple-g++-posix

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else return 1; fi
}
apt_install() { # package...
  command -v apt-get >/dev/null || return 1
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" \
    || { as_root apt-get update -qq && as_root env DEBIAN_FRONTEND=noninteractive \
           apt-get install -y -qq --no-install-recommends "$@"; }
}

if ! command -v "$cxx" >/dev/null; then
  echo "Installing the mingw-w64 cross compiler"
  apt_install g++-mingw-w64-x86-64-posix || { echo "error: $cxx is missing" >&2; exit 1; }
fi

# --- the include folder of links -------------------------------------------------------------
inc=$out/include
rm -rf "$inc"
mkdir -p "$inc"
header() { # name: the first of /usr/include/<name>, /usr/include/<multiarch>/<name>
  local name=$1 dir
  for dir in /usr/include /usr/include/x86_64-linux-gnu; do
    if [ -e "$dir/$name" ]; then
      ln -s "$dir/$name" "$inc/$name"
      return
    fi
  done
  echo "error: header $name not found (see scripts/setup.sh)" >&2
  exit 1
}
for name in nlohmann fmt spdlog httplib.h zip.h zipconf.h blake2.h sodium.h sodium curl zlib.h zconf.h brotli; do
  header "$name"
done
# OpenSSL (cpp-httplib is built with it) splits its headers between the two folders.
mkdir -p "$inc/openssl"
for file in /usr/include/openssl/*.h /usr/include/x86_64-linux-gnu/openssl/*.h; do
  ln -sf "$file" "$inc/openssl/"
done

# --- the generated source of the embedded front end ------------------------------------------
generated=()
if [ -f web/build/bundle.js ] && [ -f web/build/bundle.css ] && [ -f web/build/bundle.js.map ] &&
   [ -f web/node_modules/normalize.css/normalize.css ]; then
  mkdir -p "$out"
  cmake -DWEB_DIR="$root/web" -DOUTPUT="$out/embedded_files.fresh.cpp" -P cmake/embed.cmake
  # Replaced only when it changed, so that a second run does not compile it again.
  if cmp -s "$out/embedded_files.fresh.cpp" "$out/embedded_files.cpp"; then
    rm "$out/embedded_files.fresh.cpp"
  else
    mv "$out/embedded_files.fresh.cpp" "$out/embedded_files.cpp"
  fi
  generated+=("$out/embedded_files.cpp")
else
  echo "note: web/build is not built; the embedded files' source is left out"
fi

# --- compile every translation unit ----------------------------------------------------------
version=$(sed -n 's/^project(vorlen VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mapfile -t sources < <(find src -name '*.cpp' ! -path 'src/utils/platform/linux.cpp' | sort)
sources+=("${generated[@]}")

# The same definitions as the real build (cpp-httplib's come from its pkg-config file there).
cxxflags=(-std=gnu++23 -O0 -Wall -Wextra -Wno-missing-field-initializers
  -DFMT_SHARED -DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL -DSPDLOG_SHARED_LIB
  -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT -DCPPHTTPLIB_BROTLI_SUPPORT
  "-DVORLEN_VERSION=\"$version\"" "-DVORLEN_UPDATE_PUBLIC_KEY=\"\"" -I"$root/src" -isystem "$inc")
# The platform layer is ours alone: any warning there is an error.
strict=(-Werror -Wshadow -Wconversion -Wno-sign-conversion)

makefile=$out/Makefile
{
  echo "CXX := $cxx"
  printf 'CXXFLAGS :='; printf ' %q' "${cxxflags[@]}"; echo
  printf 'STRICT :='; printf ' %q' "${strict[@]}"; echo
  echo ".DEFAULT_GOAL := all"
  objects=()
  for source in "${sources[@]}"; do
    case $source in /*) rel=generated/$(basename "$source") ;; *) rel=$source ;; esac
    object=$out/obj/${rel%.cpp}.o
    objects+=("$object")
    extra=
    case $source in src/utils/platform/*) extra='$(STRICT)' ;; esac
    abs=$source; case $source in /*) ;; *) abs=$root/$source ;; esac
    echo "$object: $abs"
    printf '\t@mkdir -p $(@D)\n'
    printf '\t@echo "  CXX %s"\n' "$rel"
    printf '\t@$(CXX) $(CXXFLAGS) %s -MMD -MP -c $< -o $@\n' "$extra"
    echo "-include ${object%.o}.d"
  done
  echo "all: ${objects[*]}"
} >"$makefile"

# The Windows test program: the platform layer's test with GoogleTest built from Debian's
# sources, linked statically so that it runs without any DLL of the toolchain.
gtest=/usr/src/googletest
if [ ! -f "$gtest/googletest/src/gtest-all.cc" ]; then
  echo "error: GoogleTest's sources are missing from $gtest (libgtest-dev)" >&2
  exit 1
fi
test_exe=$out/platform_windows_test.exe
{
  testflags=(-std=gnu++23 -O0 -Wall -Wextra -I"$root/src" -I"$root/tests"
    -isystem "$gtest/googletest/include" -isystem "$gtest/googlemock/include"
    -I"$gtest/googletest" -I"$gtest/googlemock")
  printf 'TESTFLAGS :='; printf ' %q' "${testflags[@]}"; echo
  for part in googletest/src/gtest-all googlemock/src/gmock-all; do
    echo "$out/gtest/$(basename "$part").o: $gtest/$part.cc"
    printf '	@mkdir -p $(@D)
	@echo "  CXX %s"
' "$(basename "$part").cc"
    printf '	@$(CXX) $(TESTFLAGS) -c $< -o $@
'
  done
  echo "$out/test/platform_windows_test.o: $root/tests/windows/platform_windows_test.cpp"
  printf '	@mkdir -p $(@D)
	@echo "  CXX tests/windows/platform_windows_test.cpp"
'
  printf '	@$(CXX) $(TESTFLAGS) -MMD -MP -c $< -o $@
'
  echo "-include $out/test/platform_windows_test.d"
  echo "$test_exe: $out/test/platform_windows_test.o $out/obj/src/utils/platform/windows.o $out/obj/src/utils/error.o $out/gtest/gtest-all.o $out/gtest/gmock-all.o"
  printf '	@echo "  LINK %s"
' "$(basename "$test_exe")"
  printf '	@$(CXX) -static -o $@ $^ -lole32 -lshell32 -luuid -luser32 -lws2_32
'
  echo "test: $test_exe"
} >>"$makefile"

echo "Compiling ${#sources[@]} translation units for Windows with $cxx"
make -s -f "$makefile" -j"$jobs" all
echo "Every translation unit of vorlen compiled for Windows."
make -s -f "$makefile" -j"$jobs" test
echo "Linked $test_exe (the platform layer and its test; the rest needs the Windows libraries)."

if [ "${VORLEN_CROSS_RUN:-1}" = 0 ]; then
  echo "Not run: VORLEN_CROSS_RUN=0."
  exit 0
fi

# --- run it under wine -----------------------------------------------------------------------
wine=$(command -v wine64 || true)
[ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
if [ -z "$wine" ]; then
  echo "Installing wine64 to run the Windows test program"
  apt_install wine64 || true
  [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
fi
if [ -z "$wine" ]; then
  echo "warning: wine64 could not be had; the Windows test program was linked but not run" >&2
  exit 0
fi
wineserver=$(dirname "$wine")/wineserver
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vorlen-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine starts a server and helper processes; they live in a process group of their own, and the
# group and the prefix go whatever happens.
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  [ -n "${wine_pid:-}" ] && kill -KILL -- "-$wine_pid" 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
# The native dialogs need a display: a virtual one of our own, never the user's.
runner=()
filter=()
if ! command -v xvfb-run >/dev/null; then
  echo "Installing xvfb for the dialog tests"
  apt_install xvfb xauth || true
fi
if command -v xvfb-run >/dev/null; then
  runner=(xvfb-run -a -s "-screen 0 1280x800x24")
else
  echo "warning: no xvfb-run; the dialog tests are skipped" >&2
  filter=(--gtest_filter=-WindowsDialogs.*)
fi
echo "Running the Windows test program under wine"
set +e
setsid timeout --kill-after=10 600 "${runner[@]}" "$wine" "$test_exe" --gtest_color=no "${filter[@]}" </dev/null &
wine_pid=$!
wait "$wine_pid"
status=$?
set -e
if [ "$status" -ne 0 ]; then
  echo "error: the Windows test program failed (status $status)" >&2
  exit 1
fi
echo "The Windows test program passed under wine."
