// The known folders and vorlen's folder inside each, or beside the program in portable mode.
#pragma once

#include "utils/error.h"

#include <filesystem>
#include <optional>

namespace vorlen {

enum class FolderKind { Config, Data, Cache };

/// `vorlen-data` beside the executable when a file named `vorlen-portable` is there (portable
/// mode: nothing goes into the user's known folders); empty otherwise.
std::optional<std::filesystem::path> portable_root();

/// The known folder of `kind`, created with its parents when missing; in portable mode
/// `vorlen-data/config`, `data` or `cache`.
[[nodiscard]] Result<std::filesystem::path> known_folder_root(FolderKind kind);

/// `vorlen` inside known_folder_root(kind), created when missing; never cached. In portable mode
/// the folder of that kind in `vorlen-data` itself.
[[nodiscard]] Result<std::filesystem::path> app_dir(FolderKind kind);

/// Where downloaded archives are kept: `vorlen/cache` in the cache folder, `vorlen-data/cache`
/// in portable mode. Not created here.
[[nodiscard]] Result<std::filesystem::path> download_cache_dir();

} // namespace vorlen
