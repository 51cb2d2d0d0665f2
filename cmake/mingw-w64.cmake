# Toolchain for the Windows build with mingw-w64 GCC.
#
# On Windows (MSYS2's UCRT64 shell) the compilers on PATH are already the mingw-w64 ones and the
# libraries live in the MSYS2 prefix, so this file only names the target. On Linux it picks the
# cross compiler (the posix thread model: std::thread and std::mutex need it) and looks for the
# Windows libraries in a prefix: VORLEN_MINGW_SYSROOT, default build/mingw-prefix of this source
# tree, which scripts/windows-libs.sh fills from Debian's source packages. Programs built for
# Windows (the tests, CTest's test discovery) run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

if(CMAKE_HOST_WIN32)
  return()
endif()

set(triple x86_64-w64-mingw32)
find_program(VORLEN_MINGW_CXX NAMES ${triple}-g++-posix ${triple}-g++ REQUIRED)
find_program(VORLEN_MINGW_CC NAMES ${triple}-gcc-posix ${triple}-gcc REQUIRED)
find_program(VORLEN_MINGW_RC NAMES ${triple}-windres)
set(CMAKE_CXX_COMPILER ${VORLEN_MINGW_CXX})
set(CMAKE_C_COMPILER ${VORLEN_MINGW_CC})
if(VORLEN_MINGW_RC)
  set(CMAKE_RC_COMPILER ${VORLEN_MINGW_RC})
endif()

if(NOT DEFINED VORLEN_MINGW_SYSROOT)
  if(DEFINED ENV{VORLEN_MINGW_SYSROOT})
    set(VORLEN_MINGW_SYSROOT $ENV{VORLEN_MINGW_SYSROOT})
  else()
    get_filename_component(VORLEN_MINGW_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/mingw-prefix ABSOLUTE)
  endif()
endif()
set(VORLEN_MINGW_SYSROOT ${VORLEN_MINGW_SYSROOT} CACHE PATH "Prefix holding the Windows libraries")
# try_compile projects see the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORLEN_MINGW_SYSROOT)

# Libraries and headers only from the sysroot, never from the build machine; programs (the
# compiler, cmake, npm) only from the build machine.
set(CMAKE_FIND_ROOT_PATH ${VORLEN_MINGW_SYSROOT})
find_program(VORLEN_WINE NAMES wine64 wine)
if(VORLEN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORLEN_WINE})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (cpp-httplib, libzip, libb2) reads the sysroot's .pc files, not Debian's.
set(ENV{PKG_CONFIG_LIBDIR} "${VORLEN_MINGW_SYSROOT}/lib/pkgconfig:${VORLEN_MINGW_SYSROOT}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
