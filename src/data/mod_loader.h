// Installing, removing, enabling and detecting the BepInEx mod loader in a game directory.
// Operations return their problems and ask their questions through the Questions passed in; the
// caller shows the problems and saves the state.
#pragma once

#include "data/records.h"
#include "utils/error.h"
#include "utils/questions.h"

#include <string>
#include <string_view>

namespace vorlen {

inline constexpr std::string_view kBepInExArchivePath =
    "/BepInEx/BepInEx/releases/download/v5.4.4/BepInEx_x64_5.4.4.0.zip";
inline constexpr std::string_view kBepInExCacheName = "BepInEx_v5.4.4.0.zip";

/// The archive's URL on VORLEN_BEPINEX_HOST (default https://github.com).
std::string bepinex_archive_url();

/// Installs the mod loader when `game` has none (an error: the install failed, nothing changed),
/// otherwise asks and removes it with all mods; each removal that failed is in the Failures
/// (reported with report_failures), and the records are cleared all the same.
[[nodiscard]] Result<Failures> toggle_modloader_installed(SetupGame& game, Questions& questions);

/// Moves the two entry files out of the game directory and back; `enabled` changes only when
/// both moved.
[[nodiscard]] Result<void> toggle_modloader_enabled(SetupGame& game);

/// Brings `game.bep_in_ex` in step with the directory: drops it when the core is gone, offers to
/// remove a foreign installation or adopts it, notices a replaced core, re-reads `enabled`.
/// Removals that failed come back for report_failures.
[[nodiscard]] Failures detect_bep_in_ex(SetupGame& game, Questions& questions);

} // namespace vorlen
