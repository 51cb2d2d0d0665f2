// Installing, updating and removing mods in a set-up game.
#pragma once

#include "data/records.h"
#include "utils/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vorlen {

/// Installs `mod` into `game`; changes `game` only on success.
[[nodiscard]] Result<void> install_mod(SetupGame& game, Mod mod);

/// Removes the mod `id` and returns its record; on failure the record stays.
[[nodiscard]] Result<InstalledMod> remove_mod(SetupGame& game, std::string_view id);

/// Whether any file of the installed mod `id` is in the game folder: what its install wrote, or
/// for older records its `files` or the id prefix in the plugins folder.
bool has_files_in_folder(const SetupGame& game, std::string_view id);

/// Removes every installed mod by its own rule; a mod that cannot be removed stays recorded, and
/// its failure ("Failed to remove mod '<id>': <why>") is returned, in id order.
[[nodiscard]] Failures remove_all_mods(SetupGame& game);

/// A mod id must be usable as one file name: not empty, ".", "..", and without "\", "/", ":" or
/// NUL. Fails with "Invalid mod id: '<id>'".
[[nodiscard]] Result<void> check_mod_id(std::string_view id);

/// The path a `files` entry names below `install`, "/" and "\" both separators, "." and ".."
/// resolved. Fails with "Failed to remove '<path>'" when the entry has a colon (a drive) or a
/// root, climbs above `install`, names `install` itself, or holds a NUL.
[[nodiscard]] Result<std::filesystem::path> mod_file_path(const std::filesystem::path& install,
                                                          std::string_view entry);

/// The download cache name of a zipped mod: "<game>_<id>_<version>.zip".
std::string mod_cache_name(const SetupGame& game, const Mod& mod);

} // namespace vorlen
