// Installing, removing, enabling and detecting the BepInEx mod loader in a game directory.
// Every operation reports its own problems in message boxes; the caller saves the state.
#pragma once

#include "data/records.h"

#include <string>
#include <string_view>

namespace vorlen {

inline constexpr std::string_view kBepInExArchivePath =
    "/BepInEx/BepInEx/releases/download/v5.4.4/BepInEx_x64_5.4.4.0.zip";
inline constexpr std::string_view kBepInExCacheName = "BepInEx_v5.4.4.0.zip";

/// The archive's URL on VORLEN_BEPINEX_HOST (default https://github.com).
std::string bepinex_archive_url();

/// Installs the mod loader when `game` has none, otherwise asks and removes it with all mods.
void toggle_modloader_installed(SetupGame& game);

/// Moves the two entry files out of the game directory and back.
void toggle_modloader_enabled(SetupGame& game);

/// Brings `game.bep_in_ex` in step with the directory: drops it when the core is gone, offers to
/// remove a foreign installation or adopts it, notices a replaced core, re-reads `enabled`.
void detect_bep_in_ex(SetupGame& game);

} // namespace vorlen
