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
/// Before anything is written, the sizes the archive declares must pass
/// detail::check_declared_sizes against the free space of `directory`'s drive, which the error
/// names as `drive_folder` (the game folder, for a staging folder inside it); its error is
/// returned as it stands. An entry that yields more than it declares stops the extraction.
[[nodiscard]] Result<Extracted> unzip(const std::filesystem::path& archive, const std::filesystem::path& directory,
                                      const std::filesystem::path& drive_folder);

/// As above, naming `directory` itself.
[[nodiscard]] Result<Extracted> unzip(const std::filesystem::path& archive,
                                      const std::filesystem::path& directory);

} // namespace vorlen
