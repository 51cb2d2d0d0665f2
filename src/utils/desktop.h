// Opening folders in the file manager.
#pragma once

#include "utils/error.h"

#include <filesystem>

namespace vorlen {

/// Shows `path` in the file manager without waiting for it, or fails with why not: "'<path>'
/// doesn't exist. You might have to start the game once to generate it.", the platform's own
/// text when there is no file manager, or "Failed to open directory: <error>".
[[nodiscard]] Result<void> open_directory(const std::filesystem::path& path);

} // namespace vorlen
