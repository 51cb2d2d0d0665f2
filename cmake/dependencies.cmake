# Every library comes from the system (Debian here, MSYS2 on Windows).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CURL REQUIRED)
# cpp-httplib is a compiled library built with OpenSSL, zlib and brotli: its flags must match.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBB2 REQUIRED IMPORTED_TARGET libb2)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# Share codes are compressed with zlib's own format (libzip and libcurl link it already).
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
