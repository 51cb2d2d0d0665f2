// The zip central directory as stored, read without libzip, and the sizes it declares checked
// before a byte is extracted.
#pragma once

#include "utils/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlen::detail {

/// For each entry in central-directory order: whether its stored name holds a NUL. libzip 1.7.3
/// turns a NUL in an entry name into a blank before any of its functions shows the name.
[[nodiscard]] Result<std::vector<bool>> names_with_nul(const std::filesystem::path& archive);

/// What the central directory declares of one entry.
struct DeclaredEntry {
    std::string name; // as shown to the user
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
};

/// Free space an extraction leaves on the drive it writes to.
inline constexpr std::uint64_t kKeptFree = std::uint64_t{1} << 30;
/// The most one archive may expand to, whatever the drive has free.
inline constexpr std::uint64_t kMostExtracted = std::uint64_t{16} << 30;
/// An entry larger than this may expand at most kMostExpansion times its compressed size.
inline constexpr std::uint64_t kExpansionCheckedAbove = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMostExpansion = 200;

/// Checks what an archive declares before anything is extracted: no entry above 64 MiB that is
/// more than 200 times its compressed size, at most 16 GiB in all, and room for it all on a drive
/// with `free_bytes` free (std::nullopt: unknown, not checked) that keeps 1 GiB free. `folder` is
/// the folder the error names.
[[nodiscard]] Result<void> check_declared_sizes(const std::vector<DeclaredEntry>& entries,
                                                std::optional<std::uint64_t> free_bytes,
                                                const std::filesystem::path& folder);

} // namespace vorlen::detail
