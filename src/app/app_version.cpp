// The program's own version, as the build sets it.
#include "app/app.h"

namespace vorlen {

const Version& program_version() {
    static const Version version = Version::parse(VORLEN_VERSION).value();
    return version;
}

} // namespace vorlen
