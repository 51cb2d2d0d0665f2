// Text carried as one line: compressed with zlib (RFC 1950), then base64url without padding.
#pragma once

#include "utils/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlen {

/// zlib's format of `bytes`, as base64url (RFC 4648 section 5) without padding.
std::string pack_text(std::string_view bytes);

/// The bytes pack_text() packed. Fails on a character outside base64url (padding included), on
/// data zlib refuses, and on a text longer than `limit` bytes packed or unpacked.
[[nodiscard]] Result<std::string> unpack_text(std::string_view packed, std::size_t limit);

} // namespace vorlen
