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

/// Whether an update can be checked before it replaces vorlen: there is a key and it reads as one.
bool can_verify_updates();

/// Logs at start when updates cannot be verified: a warning without a key (updates then open the
/// release in the browser), an error for a key that does not read (updates are then refused).
void log_update_verification();

} // namespace vorlen
