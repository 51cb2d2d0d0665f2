// The per-run API secret: drawn from the system's random source, compared in constant time.
#pragma once

#include "utils/error.h"

#include <string>
#include <string_view>

namespace vorlen {

/// 32 random bytes (libsodium) as 64 lowercase hex digits; fails only without a random source.
[[nodiscard]] Result<std::string> new_secret();

/// Whether `given` is `secret`, taking the same time wherever the two first differ.
bool same_secret(std::string_view given, std::string_view secret);

} // namespace vorlen
