// The platform layer on Linux.
#include "utils/platform/platform.h"

namespace vorlen::platform {

std::string_view os_name() { return "linux"; }

} // namespace vorlen::platform
