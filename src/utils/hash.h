// File hashes: BLAKE2s-256 as 64 lowercase hex characters.
#pragma once

#include "utils/error.h"

#include <filesystem>
#include <string>

namespace vorlen {

[[nodiscard]] Result<std::string> hash_file(const std::filesystem::path& path);

} // namespace vorlen
