// The minisign public key that a release must be signed with before it may replace vorlen.
#include "app/update_key.h"

#include "utils/platform/platform.h"

#include <string>

namespace vorlen {

Result<std::optional<minisign::PublicKey>> update_public_key() {
    std::string text = VORLEN_UPDATE_PUBLIC_KEY;
    if (auto set = platform::env("VORLEN_UPDATE_PUBLIC_KEY"); set && !set->empty())
        text = *set;
    if (text.empty())
        return std::nullopt;
    return TRY(minisign::parse_public_key(text));
}

} // namespace vorlen
