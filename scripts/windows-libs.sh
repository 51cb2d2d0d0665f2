#!/usr/bin/env bash
# Builds the Windows libraries vorlen links, static, with the posix mingw-w64 cross compiler,
# from Debian's own source packages, into a prefix the `mingw` preset reads (build/mingw-prefix).
#
# The sources are fetched by name with apt through a temporary deb-src entry made from this
# machine's own apt sources (apt checks each .dsc against the signed Sources index), and unpacked
# with Debian's patches applied. The versions are the ones apt offers for the matching binary
# packages, so the Windows build links what the Linux build links. Nothing is rebuilt when the
# prefix's stamp names the same versions and the same script.
#
# Environment: VORLEN_MINGW_PREFIX (default build/mingw-prefix), VORLEN_WINDOWS_JOBS (make -j for
# each library; default 2; the libraries themselves are built side by side).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
prefix=${VORLEN_MINGW_PREFIX:-$root/build/mingw-prefix}
srcdir=$root/build/windows-src
work=$root/build/windows-work
jobs=${VORLEN_WINDOWS_JOBS:-2}
triple=x86_64-w64-mingw32
export CC=$triple-gcc-posix CXX=$triple-g++-posix AR=$triple-ar RANLIB=$triple-ranlib

# source package, the binary package whose candidate version picks the source version
packages=(
  "curl libcurl4-openssl-dev"
  "libzip libzip-dev"
  "bzip2 libbz2-dev"
  "libb2 libb2-dev"
  "libsodium libsodium-dev"
  "googletest libgtest-dev"
  "nlohmann-json3 nlohmann-json3-dev"
  "fmtlib libfmt-dev"
  "spdlog libspdlog-dev"
  "cpp-httplib libcpp-httplib-dev"
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The source version behind a binary package: "Source: name (version)" when it differs, else the
# binary's own version.
source_version() { # binary package
  apt-cache show --no-all-versions "$1" | awk '
    /^Source:/ { if ($3 != "") { v = $3; gsub(/[()]/, "", v) } }
    /^Version:/ { bv = $2 }
    END { print (v != "" ? v : bv) }'
}

declare -A version
for entry in "${packages[@]}"; do
  read -r name binary <<<"$entry"
  version[$name]=$(source_version "$binary")
  [ -n "${version[$name]}" ] || { echo "error: apt knows no package $binary" >&2; exit 1; }
done
zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null || true)
[ -n "$zlib_version" ] || { echo "error: libz-mingw-w64-dev is not installed (scripts/setup.sh)" >&2; exit 1; }

stamp_text() {
  for entry in "${packages[@]}"; do
    read -r name _ <<<"$entry"
    echo "$name ${version[$name]}"
  done
  echo "libz-mingw-w64 $zlib_version"
  echo "script $(sha256sum "$root/scripts/windows-libs.sh" | cut -d' ' -f1)"
  echo "compiler $($CXX -dumpfullversion)"
}
if [ -f "$prefix/vorlen-libs.stamp" ] && [ "$(stamp_text)" = "$(cat "$prefix/vorlen-libs.stamp")" ]; then
  echo "Windows libraries in $prefix are up to date"
  exit 0
fi

# The unpacked tree of a source package: build/windows-src/<name>-<upstream version>.
tree_of() { # name
  local v=${version[$1]#*:}
  echo "$srcdir/$1-${v%-*}"
}

# --- fetching -----------------------------------------------------------------------------------
fetch_sources() {
  local missing=() name
  for entry in "${packages[@]}"; do
    read -r name _ <<<"$entry"
    [ -f "$(tree_of "$name")/.vorlen-fetched" ] || missing+=("$name")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Fetching Debian sources: ${missing[*]}"
  local entry_file=/etc/apt/sources.list.d/vorlen-deb-src.sources
  local list_file=/etc/apt/sources.list.d/vorlen-deb-src.list
  trap 'as_root rm -f "$entry_file" "$list_file"' EXIT
  # The machine's own sources with deb-src in place of deb; no host name of our own.
  local f
  : | as_root tee "$entry_file" "$list_file" >/dev/null
  for f in /etc/apt/sources.list.d/*.sources; do
    [ "$f" = "$entry_file" ] && continue
    sed -e 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$f" | as_root tee -a "$entry_file" >/dev/null
    echo | as_root tee -a "$entry_file" >/dev/null
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && [ "$f" != "$list_file" ] || continue
    sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" | as_root tee -a "$list_file" >/dev/null
  done
  as_root apt-get update -qq -o APT::Get::List-Cleanup=0
  mkdir -p "$srcdir"
  for name in "${missing[@]}"; do
    rm -rf "$(tree_of "$name")"
    (cd "$srcdir" && apt-get source -qq -o APT::Sandbox::User=root --only-source "$name=${version[$name]}")
    touch "$(tree_of "$name")/.vorlen-fetched"
  done
  as_root rm -f "$entry_file" "$list_file"
  trap - EXIT
  # Forget the deb-src indices again, so the machine's apt is as it was.
  as_root apt-get update -qq
}
fetch_sources

# --- building -----------------------------------------------------------------------------------
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/lib/cmake" "$prefix/share/licenses"
toolchain=$root/cmake/mingw-w64.cmake

cmake_lib() { # name source-dir cmake-options...
  local name=$1 src=$2
  shift 2
  cmake -S "$src" -B "$work/$name" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVORLEN_MINGW_SYSROOT="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$work/$name" -j "$jobs" >/dev/null
  cmake --install "$work/$name" >/dev/null
}

# An out-of-tree copy for autotools and patches, so the fetched tree stays as apt unpacked it.
copy_tree() { # name
  rm -rf "$work/$1-src"
  cp -a "$(tree_of "$1")" "$work/$1-src"
  echo "$work/$1-src"
}

autotools_lib() { # name configure-options...
  local name=$1 src
  shift
  src=$(copy_tree "$name")
  (cd "$src" && autoreconf -fi >/dev/null 2>&1 \
    && ./configure -q --host=$triple --prefix="$prefix" --enable-static --disable-shared \
         --disable-dependency-tracking "$@" >/dev/null \
    && make -j "$jobs" >/dev/null && make install >/dev/null)
}

# A CMake package of header-only interface targets.
header_only_package() { # package version target definitions dependency
  local dir=$prefix/lib/cmake/$1
  mkdir -p "$dir"
  {
    [ -n "${5:-}" ] && echo "include(CMakeFindDependencyMacro)" && echo "find_dependency($5)"
    echo "if(NOT TARGET $3)"
    echo "  add_library($3 INTERFACE IMPORTED)"
    echo "  set_target_properties($3 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"\${CMAKE_CURRENT_LIST_DIR}/../../../include\""
    [ -n "$4" ] && echo "    INTERFACE_COMPILE_DEFINITIONS \"$4\""
    [ -n "${5:-}" ] && echo "    INTERFACE_LINK_LIBRARIES \"${6}\""
    echo "  )"
    echo "endif()"
  } >"$dir/$1Config.cmake"
  cat >"$dir/$1ConfigVersion.cmake" <<VERSION
set(PACKAGE_VERSION "$2")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION OR NOT PACKAGE_FIND_VERSION_MAJOR STREQUAL "${2%%.*}")
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
VERSION
}

upstream() { # name: the upstream version without epoch, Debian revision or repack suffix
  local v=${version[$1]#*:}
  v=${v%-*}
  echo "${v%%+*}"
}

build_zlib() {
  cp /usr/$triple/include/zlib.h /usr/$triple/include/zconf.h "$prefix/include/"
  cp /usr/$triple/lib/libz.a "$prefix/lib/"
  sed -e "s|^prefix=.*|prefix=$prefix|" /usr/$triple/lib/pkgconfig/zlib.pc >"$prefix/lib/pkgconfig/zlib.pc"
}

build_curl() {
  local src
  src=$(copy_tree curl)
  # Debian's tree is patched for its NSS and GnuTLS flavours; the upstream sources use Schannel.
  (cd "$src" && patch -R -s -p1 <debian/patches/99_nss.patch && patch -R -s -p1 <debian/patches/90_gnutls.patch)
  cmake_lib curl "$src" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DHTTP_ONLY=ON \
    -DCURL_DISABLE_LDAP=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DENABLE_MANUAL=OFF \
    -DCURL_ZLIB=ON -DZLIB_ROOT="$prefix"
}

build_bzip2() {
  local src=$(tree_of bzip2) out=$work/bzip2 f
  mkdir -p "$out"
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    $CC -O2 -D_FILE_OFFSET_BITS=64 -c "$src/$f.c" -o "$out/$f.o"
  done
  $AR rcs "$prefix/lib/libbz2.a" "$out"/*.o
  cp "$src/bzlib.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/bzip2.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: bzip2
Description: bzip2 compression library
Version: $(upstream bzip2)
Libs: -L\${libdir} -lbz2
Cflags: -I\${includedir}
PC
}

build_libzip() {
  cmake_lib libzip "$(tree_of libzip)" -DENABLE_BZIP2=ON -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF -DZLIB_ROOT="$prefix" -DBZIP2_INCLUDE_DIR="$prefix/include" \
    -DBZIP2_LIBRARIES="$prefix/lib/libbz2.a"
  # Its pkg-config file names only itself; a static link needs what it was built with too.
  sed -i -e 's|^Libs:\(.*\)$|Libs:\1 -lbz2 -lz|' "$prefix/lib/pkgconfig/libzip.pc"
}

build_libb2() {
  autotools_lib libb2 --enable-fat --disable-native --disable-openmp
}

build_libsodium() {
  autotools_lib libsodium
  # Without SODIUM_STATIC its header declares every function as imported from a DLL.
  sed -i -e 's|^Cflags:\(.*\)$|Cflags:\1 -DSODIUM_STATIC|' "$prefix/lib/pkgconfig/libsodium.pc"
}

build_googletest() {
  cmake_lib googletest "$(tree_of googletest)" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_headers() {
  cp -r "$(tree_of nlohmann-json3)/single_include/nlohmann" "$prefix/include/"
  header_only_package nlohmann_json "$(upstream nlohmann-json3)" nlohmann_json::nlohmann_json ""
  cp -r "$(tree_of fmtlib)/include/fmt" "$prefix/include/"
  header_only_package fmt "$(upstream fmtlib)" fmt::fmt FMT_HEADER_ONLY
  cp -r "$(tree_of spdlog)/include/spdlog" "$prefix/include/"
  header_only_package spdlog "$(upstream spdlog)" spdlog::spdlog SPDLOG_FMT_EXTERNAL fmt fmt::fmt
  # The complete header (Debian's binary package ships a compiled library with only the
  # declarations); no OpenSSL: the server speaks plain HTTP on loopback.
  cp "$(tree_of cpp-httplib)/httplib.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include
Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (header-only)
Version: $(upstream cpp-httplib)
Libs: -lws2_32 -lcrypt32
Cflags: -I\${includedir}
PC
}

licenses() {
  local entry name
  for entry in "${packages[@]}"; do
    read -r name _ <<<"$entry"
    mkdir -p "$prefix/share/licenses/$name"
    cp "$(tree_of "$name")/debian/copyright" "$prefix/share/licenses/$name/copyright"
  done
  mkdir -p "$prefix/share/licenses/libz-mingw-w64"
  cp /usr/share/doc/libz-mingw-w64-dev/copyright "$prefix/share/licenses/libz-mingw-w64/copyright"
}

# Side by side where nothing depends on another; each library's output goes to its own log.
started=$(date +%s)
run() { # step
  local t0=$(date +%s)
  if "build_$1" >"$work/$1.log" 2>&1; then
    echo "  $1: $(( $(date +%s) - t0 )) s"
  else
    echo "error: building $1 for Windows failed; the end of $work/$1.log:" >&2
    tail -n 30 "$work/$1.log" >&2
    return 1
  fi
}
build_zlib
build_headers
licenses
pids=()
run curl & pids+=($!)
(run bzip2 && run libzip) & pids+=($!)
run libb2 & pids+=($!)
run libsodium & pids+=($!)
run googletest & pids+=($!)
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" = 0 ] || exit 1
stamp_text >"$prefix/vorlen-libs.stamp"
echo "Windows libraries built into $prefix in $(( $(date +%s) - started )) s"
