// The minisign public key that a release must be signed with before it may replace vorlen.
#include "app/update_key.h"

#include "utils/log.h"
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

bool can_verify_updates() {
    auto key = update_public_key();
    return key && *key;
}

void log_update_verification() {
    auto key = update_public_key();
    if (!key)
        log::error(log::Target::App, "Updates cannot be verified and will be refused: {}", key.error().to_string());
    else if (!*key)
        log::warn(log::Target::App, "This build cannot verify updates: it carries no update key");
}

} // namespace vorlen
