// File hashes: BLAKE2s-256 as 64 lowercase hex characters.
#pragma once

#include "utils/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vorlen {

[[nodiscard]] Result<std::string> hash_file(const std::filesystem::path& path);

/// The hash of bytes already read, so that what was hashed is exactly what was parsed.
std::string hash_bytes(std::string_view bytes);

} // namespace vorlen
