// Extracting zip archives below a folder.
#pragma once

#include "utils/error.h"

#include <filesystem>
#include <vector>

namespace vorlen {

/// What one extraction created: the files it wrote and the folders that were not there before
/// (parents before their children).
struct Extracted {
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> folders;
};

/// Extracts every entry of the zip `archive` below `directory` (stored, deflate and bzip2 only;
/// entry names may not leave `directory`). Entries written before a failing one stay.
[[nodiscard]] Result<Extracted> unzip(const std::filesystem::path& archive,
                                      const std::filesystem::path& directory);

} // namespace vorlen
