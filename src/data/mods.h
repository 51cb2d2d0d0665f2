// Installing, updating and removing mods in a set-up game.
#pragma once

#include "data/records.h"
#include "utils/error.h"

#include <filesystem>
#include <string_view>

namespace vorlen {

/// Installs `mod` into `game`; shows every failure itself and changes `game` only on success.
void install_mod(SetupGame& game, Mod mod);

/// Removes the mod `id` and returns its record; on failure the record stays.
[[nodiscard]] Result<InstalledMod> remove_mod(SetupGame& game, std::string_view id);

/// Deletes a file, or a directory with everything in it; nothing there is no error.
[[nodiscard]] Result<void> remove_path(const std::filesystem::path& path);

} // namespace vorlen
