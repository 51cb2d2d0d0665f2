# Run at install time for the Linux tarball (see packaging.cmake): copies every shared library
# the executable needs, except glibc's own, beside it; writes their licences and the README with
# the oldest glibc the folder runs on. Set by the caller: VORLEN_EXECUTABLE,
# VORLEN_README_TEMPLATE, VORLEN_VERSION.
set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

# glibc's libraries come with the system and must match its loader; everything else is shipped.
set(glibc_names "^(ld-linux.*|libc|libm|libmvec|libpthread|libdl|librt|libresolv|libutil|libanl|libBrokenLocale|libthread_db|libnss_[a-z]+|libc_malloc_debug)\\.so")
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES "${VORLEN_EXECUTABLE}"
  RESOLVED_DEPENDENCIES_VAR libraries
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  PRE_EXCLUDE_REGEXES "${glibc_names}"
  POST_EXCLUDE_REGEXES "/${glibc_names}")
if(unresolved)
  message(FATAL_ERROR "Libraries the executable needs were not found: ${unresolved}")
endif()

set(notices "vorlen ${VORLEN_VERSION} for Linux ships the following libraries beside the executable.\n"
            "Their licences follow, each as its Debian package states it.\n")
set(glibc_needed "0.0")
set(checked "${VORLEN_EXECUTABLE}")
foreach(library IN LISTS libraries)
  get_filename_component(name "${library}" NAME)
  file(REAL_PATH "${library}" real)
  file(COPY_FILE "${real}" "${dest}/${name}")
  list(APPEND checked "${real}")
  # Merged /usr: dpkg may know the file under /usr/lib or /lib.
  string(REGEX REPLACE "^/usr/lib/" "/lib/" other "${real}")
  if(other STREQUAL real)
    string(REGEX REPLACE "^/lib/" "/usr/lib/" other "${real}")
  endif()
  set(package "")
  foreach(candidate "${real}" "${other}")
    execute_process(COMMAND dpkg-query -S "${candidate}" OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0)
      string(REGEX REPLACE ":.*" "" package "${owner}")
      string(REGEX REPLACE ":[a-z0-9]+$" "" package "${package}")
      break()
    endif()
  endforeach()
  if(package STREQUAL "" OR NOT EXISTS "/usr/share/doc/${package}/copyright")
    message(FATAL_ERROR "The licence of ${name} (${real}) is not known")
  endif()
  file(READ "/usr/share/doc/${package}/copyright" text)
  string(APPEND notices "\n\n==== ${name} (Debian package ${package}) ====\n\n${text}")
endforeach()
file(WRITE "${dest}/THIRD-PARTY-NOTICES.txt" "${notices}")

foreach(file IN LISTS checked)
  execute_process(COMMAND objdump -T "${file}" OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" versions "${symbols}")
  foreach(version IN LISTS versions)
    string(REPLACE "GLIBC_" "" version "${version}")
    if(version VERSION_GREATER glibc_needed)
      set(glibc_needed "${version}")
    endif()
  endforeach()
endforeach()
set(GLIBC_MINIMUM "${glibc_needed}")
configure_file("${VORLEN_README_TEMPLATE}" "${dest}/README.txt" @ONLY)
list(LENGTH libraries count)
message(STATUS "Bundled ${count} libraries; needs glibc ${GLIBC_MINIMUM} or newer")
