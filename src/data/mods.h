// Installing, updating and removing mods in a set-up game.
#pragma once

#include "data/records.h"
#include "utils/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vorlen {

/// Installs `mod` into `game`, all or nothing: its files are staged inside the game folder and
/// moved into place, a replaced file moved aside first. Changes `game` only on success.
[[nodiscard]] Result<void> install_mod(SetupGame& game, Mod mod);

/// Replaces the installed mod `id` with the release its record `m` names, all or nothing: the
/// old files go only once the new ones are in place.
[[nodiscard]] Result<void> update_mod(SetupGame& game, std::string_view id);

/// Removes the mod `id` and returns its record, all or nothing: on failure nothing is removed
/// and the record stays.
[[nodiscard]] Result<InstalledMod> remove_mod(SetupGame& game, std::string_view id);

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
