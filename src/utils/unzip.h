// Extracting zip archives below a folder.
#pragma once

#include "utils/error.h"

#include <filesystem>

namespace vorlen {

/// Extracts every entry of the zip `archive` below `directory` (stored, deflate and bzip2 only;
/// entry names may not leave `directory`). Entries written before a failing one stay.
[[nodiscard]] Result<void> unzip(const std::filesystem::path& archive,
                                 const std::filesystem::path& directory);

} // namespace vorlen
