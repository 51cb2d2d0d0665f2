add_library(vorlen_warnings INTERFACE)
target_compile_options(vorlen_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers
  -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast)

# scripts/test.sh sets VORLEN_WERROR=ON in the environment for every build it makes. The clang
# fuzz build keeps its warnings as warnings.
option(VORLEN_WERROR "Treat warnings in the project's own code as errors" OFF)
if((VORLEN_WERROR OR "$ENV{VORLEN_WERROR}") AND NOT VORLEN_FUZZ)
  target_compile_options(vorlen_warnings INTERFACE -Werror)
endif()

# GCC 12's -Wrestrict fires inside libstdc++'s std::string at -O2 (GCC bug 105329): the warning
# points into the library's own code, not at a call in ours, so it is left out where it misfires.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vorlen_warnings INTERFACE -Wno-restrict)
endif()
