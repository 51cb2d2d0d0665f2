// File hashes as 64 lowercase hex characters: BLAKE2s-256 for vorlen's own records, SHA-256 for
// what a repository lists.
#pragma once

#include "utils/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vorlen {

[[nodiscard]] Result<std::string> hash_file(const std::filesystem::path& path);

/// The hash of bytes already read, so that what was hashed is exactly what was parsed.
std::string hash_bytes(std::string_view bytes);

/// The SHA-256 of a file, as repositories publish it for downloads.
[[nodiscard]] Result<std::string> sha256_file(const std::filesystem::path& path);

/// Whether two hex digests name the same bytes (letter case aside).
bool same_digest(std::string_view a, std::string_view b);

} // namespace vorlen
