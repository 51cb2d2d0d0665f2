// The signature check a downloaded release must pass before it may replace vorlen.
#pragma once

#include "utils/error.h"
#include "utils/minisign.h"

#include <filesystem>
#include <string>

namespace vorlen {

/// Fetches "<url>.minisig" and checks that `release` (the downloaded file) is signed with `key`.
/// Returns the signed trusted comment; the error is the reason, ready to follow "The update could
/// not be verified: ".
[[nodiscard]] Result<std::string> verify_release(const std::string& url,
                                                 const std::filesystem::path& release,
                                                 const minisign::PublicKey& key);

} // namespace vorlen
