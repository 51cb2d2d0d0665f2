// The known folders and vorlen's folder inside each.
#pragma once

#include "utils/error.h"

#include <filesystem>

namespace vorlen {

enum class FolderKind { Config, Data, Cache };

/// The known folder of `kind`, created with its parents when missing.
[[nodiscard]] Result<std::filesystem::path> known_folder_root(FolderKind kind);

/// `vorlen` inside known_folder_root(kind), created when missing; never cached.
[[nodiscard]] Result<std::filesystem::path> app_dir(FolderKind kind);

} // namespace vorlen
