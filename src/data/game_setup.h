// The one game vorlen manages, and finding where it is installed.
#pragma once

#include "data/records.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

inline constexpr std::string_view kGameId = "Desperados3";

/// The installation directory of a set-up game as a path.
std::filesystem::path install_dir(const SetupGame& game);

/// <default Steam library>/<the game's display name> when that is an existing directory.
std::optional<std::string> find_game_directory(const std::optional<Metadata>& metadata);

} // namespace vorlen
