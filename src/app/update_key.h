// The minisign public key that a release must be signed with before it may replace vorlen.
#pragma once

#include "utils/error.h"
#include "utils/minisign.h"

#include <optional>

namespace vorlen {

/// VORLEN_UPDATE_PUBLIC_KEY from the environment when it is set and not empty (a test seam: a
/// process that can set the environment can already replace the program), else the key this
/// build was configured with. Nothing when neither holds a key; an error when the text is not a
/// minisign public key.
[[nodiscard]] Result<std::optional<minisign::PublicKey>> update_public_key();

} // namespace vorlen
