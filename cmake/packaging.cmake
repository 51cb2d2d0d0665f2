# Release packages through CPack: on Windows a zip with vorlen.exe, the README as text and the
# licences of everything linked into it; on Linux a .deb installing /usr/bin/vorlen with a desktop
# entry and the icon (built with VORLEN_SELF_UPDATE off: the package manager updates it), or, with
# VORLEN_LINUX_TARBALL, a .tar.gz that runs from any folder: the executable with every shared
# library it needs beside it except glibc's own (a Steam Deck's system is read-only).
set(CPACK_PACKAGE_NAME vorlen)
set(CPACK_PACKAGE_VENDOR "vorlen")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VORLEN_SOURCE_URL}")
set(CPACK_PACKAGE_CONTACT "vorlen developers <vorlen@users.noreply.github.com>")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vorlen-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  install(TARGETS vorlen RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . RENAME README.txt)

  # Every library in vorlen.exe with its licence: the Debian source packages' copyright files
  # (scripts/windows-libs.sh keeps them in the prefix), the compiler's runtime, and the front
  # end's packages compiled into the page.
  set(notices ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
  set(licences ${VORLEN_MINGW_SYSROOT}/share/licenses)
  set(notice_parts
    "curl (libcurl, Schannel)|${licences}/curl/copyright"
    "libzip|${licences}/libzip/copyright"
    "bzip2 (libbz2)|${licences}/bzip2/copyright"
    "zlib|${licences}/libz-mingw-w64/copyright"
    "libb2 (BLAKE2)|${licences}/libb2/copyright"
    "libsodium (update signatures)|${licences}/libsodium/copyright"
    "cpp-httplib|${licences}/cpp-httplib/copyright"
    "nlohmann/json|${licences}/nlohmann-json3/copyright"
    "{fmt}|${licences}/fmtlib/copyright"
    "spdlog|${licences}/spdlog/copyright"
    "GCC runtime (libstdc++, libgcc)|/usr/share/doc/gcc-mingw-w64-base/copyright"
    "mingw-w64 runtime (CRT, winpthreads)|/usr/share/doc/mingw-w64-common/copyright"
    "Svelte (in the page)|${PROJECT_SOURCE_DIR}/web/node_modules/svelte/LICENSE.md"
    "normalize.css (in the page)|${PROJECT_SOURCE_DIR}/web/node_modules/normalize.css/LICENSE.md")
  file(WRITE ${notices} "vorlen ${PROJECT_VERSION} for Windows contains the following libraries.\n"
                        "Their licences follow, each as its Debian or npm package states it.\n")
  foreach(part IN LISTS notice_parts)
    string(REPLACE "|" ";" part "${part}")
    list(GET part 0 name)
    list(GET part 1 file)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "The licence of ${name} is missing: ${file} (run scripts/windows-libs.sh)")
    endif()
    file(READ ${file} text)
    file(APPEND ${notices} "\n\n==== ${name} ====\n\n${text}")
  endforeach()
  install(FILES ${notices} DESTINATION .)
elseif(VORLEN_LINUX_TARBALL)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME vorlen-${PROJECT_VERSION}-linux-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  install(TARGETS vorlen RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/vorlen.desktop ${PROJECT_SOURCE_DIR}/assets/icon.svg DESTINATION .)
  # At packaging time: the libraries as the loader resolves them here, each under the name the
  # executable or another library asks for, their Debian copyright files, and the README with the
  # oldest glibc that every file in the folder runs on.
  install(CODE "
    set(VORLEN_EXECUTABLE \"$<TARGET_FILE:vorlen>\")
    set(VORLEN_README_TEMPLATE \"${PROJECT_SOURCE_DIR}/assets/linux-README.txt.in\")
    set(VORLEN_VERSION \"${PROJECT_VERSION}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/bundle_libraries.cmake\")
  ")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The dialogs and folder chooser; xdg-open for folders and the browser.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "zenity, xdg-utils")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium")
  include(GNUInstallDirs)
  install(TARGETS vorlen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/assets/vorlen.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME vorlen.svg)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/favicon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
          RENAME vorlen.png)
endif()

include(CPack)
