// The one game vorlen manages, and finding where it is installed.
#pragma once

#include "data/records.h"
#include "utils/questions.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

inline constexpr std::string_view kGameId = "Desperados3";

/// The installation directory of a set-up game as a path.
std::filesystem::path install_dir(const SetupGame& game);

/// Whether the set-up game's folder can be used: its stored path is absolute and exists. A
/// relative path is never resolved against the working folder.
bool install_path_exists(const SetupGame& game);

/// The path the user gave, absolute and normalised (no "." or "..", no trailing separator;
/// symbolic links kept as chosen), when something exists there. Empty for an empty path, a NUL,
/// or nothing there.
std::optional<std::string> existing_install_path(std::string_view text);

/// Whether `folder` is to be used as the game folder: yes for the game's Windows build
/// (`Desperados III.exe` or `UnityPlayer.dll`), otherwise the user's answer to a question (No by
/// default) saying what was expected. `game_name` is the game's display name.
bool confirm_game_folder(const std::string& folder, const std::string& game_name, Questions& questions);

/// <default Steam library>/<the game's display name> when that is an existing directory.
std::optional<std::string> find_game_directory(const std::optional<Metadata>& metadata);

} // namespace vorlen
