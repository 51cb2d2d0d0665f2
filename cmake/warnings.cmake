add_library(vorlen_warnings INTERFACE)
target_compile_options(vorlen_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
