// Switching single mods off and on: a switched-off mod's files wait in
// BepInEx/vorlen-disabled/<id>/ (their paths below the game folder kept), out of BepInEx's sight.
#pragma once

#include "data/records.h"
#include "utils/error.h"
#include "utils/folder_change.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

/// <install>/BepInEx/vorlen-disabled/<id>.
std::filesystem::path disabled_mod_dir(const SetupGame& game, std::string_view id);

/// Whether the mod is on as the game folder shows it: off when its folder in vorlen-disabled
/// holds anything, whatever the record says.
bool mod_enabled_on_disk(const SetupGame& game, std::string_view id);

/// Whether the installed mod `id` is off by its record while none of its files are anywhere: not
/// in its folder in vorlen-disabled (the user deleted them), nor in place.
bool mod_files_missing(const SetupGame& game, std::string_view id);

/// Switches the installed mod `id` off, or on when it is off on disk, and sets the record's
/// `enabled` to match, as one game folder change (see apply_change): every file moves or none
/// does; a file that is already where another must go is never overwritten. Failures say which
/// file and, when nothing moved, end with "Nothing was changed.".
[[nodiscard]] Result<void> toggle_mod_enabled(SetupGame& game, std::string_view id);

/// Plans switching the installed mod `id` the other way into `change`, which is applied later;
/// `game` becomes the record after it. Mods other steps of the change touch are not planned here.
[[nodiscard]] Result<void> plan_mod_toggle(FolderChange& change, SetupGame& game, std::string_view id);

/// Removes the mod `id` with its record, switched off or on: its folder in vorlen-disabled goes
/// in the same all-or-nothing change as the files in place.
[[nodiscard]] Result<InstalledMod> uninstall_mod(SetupGame& game, std::string_view id);

} // namespace vorlen
