// Opening folders in the file manager.
#pragma once

#include <filesystem>

namespace vorlen {

/// Shows `path` in the file manager, or reports in an error box why not.
void open_directory(const std::filesystem::path& path);

} // namespace vorlen
