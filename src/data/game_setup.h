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
/// <install>/BepInEx/plugins, where mods go.
std::filesystem::path plugins_dir(const SetupGame& game);
/// <install>/BepInEx/config, where the plugins keep their settings.
std::filesystem::path plugin_config_dir(const SetupGame& game);

/// What keeps a set-up game's folder from being used.
enum class FolderMissing {
    No,
    NotThere,   // a relative path (never resolved against the working folder), or nothing there
    NotAFolder, // a file
    NoGame,     // empty, or the game's executable it held at set-up is gone (a drive not mounted)
};

FolderMissing install_folder_missing(const SetupGame& game);

/// Whether the set-up game's folder can be used (install_folder_missing() says No).
bool install_path_exists(const SetupGame& game);

/// What the page says of a missing folder beyond "missing", if anything.
std::optional<std::string_view> missing_folder_reason(FolderMissing missing);

/// What a game record set up in `folder` keeps as `recognised`: whether the folder holds the
/// game's Windows executable (`Desperados III.exe` or `UnityPlayer.dll`); nothing for an empty
/// folder, which tells neither way (a mount point whose drive is away).
std::optional<bool> recognition(const std::filesystem::path& folder);

/// Records, for a game set up before vorlen kept it, that its folder holds the game now, so
/// that losing the executable later counts as the folder missing.
void note_recognised(SetupGame& game);

/// The path the user gave, absolute and normalised (no "." or "..", no trailing separator;
/// symbolic links kept as chosen), when a folder (or a link to one) is there. Empty for an empty
/// path, a NUL, nothing there, or a file.
std::optional<std::string> existing_install_path(std::string_view text);

/// Whether `folder` is to be used as the game folder: yes for the game's Windows build
/// (`Desperados III.exe` or `UnityPlayer.dll`), otherwise the user's answer to a question (No by
/// default) saying what was expected. `game_name` is the game's display name.
bool confirm_game_folder(const std::string& folder, const std::string& game_name, Questions& questions);

/// <default Steam library>/<the game's display name> when that is an existing directory.
std::optional<std::string> find_game_directory(const std::optional<Metadata>& metadata);

} // namespace vorlen
