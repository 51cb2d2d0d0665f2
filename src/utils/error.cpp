// Errors as values: the operating system's part of an error chain.
#include "utils/error.h"

#include "utils/platform/platform.h"

namespace vorlen {

Error Error::from_os(std::error_code code) { return Error(platform::error_text(code)); }

} // namespace vorlen
