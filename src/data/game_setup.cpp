// The set-up game's installation folder, and finding the game in the default Steam library.
#include "data/game_setup.h"

#include "utils/files.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"

#include <fmt/format.h>

#include <system_error>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

enum class GameFolder { WindowsBuild, LinuxBuild, Other };

GameFolder recognise(const fs::path& folder) {
    if (is_existing_file(folder / "Desperados III.exe") || is_existing_file(folder / "UnityPlayer.dll"))
        return GameFolder::WindowsBuild;
    if (is_existing_directory(folder / "Desperados III_Data") && is_existing_file(folder / "UnityPlayer.so"))
        return GameFolder::LinuxBuild;
    return GameFolder::Other;
}

std::string usual_place(const std::string& game_name) {
    const fs::path library = platform::default_steam_library();
    if (library.empty())
        return fmt::format("in 'steamapps/common/{}' inside its library folder", game_name);
    return fmt::format("in '{}'", path_to_utf8(library / path_from_utf8(game_name)));
}

bool holds_game_executable(const fs::path& folder) { return recognise(folder) == GameFolder::WindowsBuild; }

bool is_empty_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator first(folder, ec);
    return !ec && first == fs::directory_iterator();
}

} // namespace

fs::path install_dir(const SetupGame& game) { return path_from_utf8(game.install_path); }
fs::path plugins_dir(const SetupGame& game) { return install_dir(game) / "BepInEx" / "plugins"; }
fs::path plugin_config_dir(const SetupGame& game) { return install_dir(game) / "BepInEx" / "config"; }

std::optional<bool> recognition(const fs::path& folder) {
    if (is_empty_folder(folder))
        return std::nullopt;
    return holds_game_executable(folder);
}

FolderMissing install_folder_missing(const SetupGame& game) {
    // The OS reads a path only up to a NUL, so it would check, and later change, another path.
    if (game.install_path.find('\0') != std::string::npos)
        return FolderMissing::NotThere;
    const fs::path path = install_dir(game);
    std::error_code ec;
    if (!path.is_absolute() || !fs::exists(path, ec))
        return FolderMissing::NotThere;
    if (!fs::is_directory(path, ec))
        return FolderMissing::NotAFolder;
    // A mount point whose drive is away is an empty folder: what it lacks is not gone. A folder
    // that cannot be listed says nothing either way, and its actions report their own errors.
    if (is_empty_folder(path))
        return FolderMissing::NoGame;
    if (game.recognised.value_or(false) && !holds_game_executable(path))
        return FolderMissing::NoGame;
    return FolderMissing::No;
}

bool install_path_exists(const SetupGame& game) { return install_folder_missing(game) == FolderMissing::No; }

// Observable texts: keep word for word.
std::optional<std::string_view> missing_folder_reason(FolderMissing missing) {
    switch (missing) {
    case FolderMissing::NoGame:
        return "the folder no longer holds the game; is its drive mounted?";
    case FolderMissing::NotAFolder:
        return "it is a file, not a folder";
    case FolderMissing::No:
    case FolderMissing::NotThere:
        break;
    }
    return std::nullopt;
}

void note_recognised(SetupGame& game) {
    if (!game.recognised && install_path_exists(game) && holds_game_executable(install_dir(game)))
        game.recognised = true;
}

std::optional<std::string> existing_install_path(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::error_code ec;
    // Windows: the full path; Linux: the working folder joined, the user's links kept.
    fs::path path = fs::absolute(path_from_utf8(text), ec);
    if (ec)
        return std::nullopt;
    path = without_trailing_separator(path.lexically_normal());
    if (!fs::is_directory(path, ec))
        return std::nullopt;
    return path_to_utf8(path);
}

// Observable texts (question titles and texts): keep word for word.
bool confirm_game_folder(const std::string& folder, const std::string& game_name, Questions& questions) {
    const GameFolder kind = recognise(path_from_utf8(folder));
    if (kind == GameFolder::WindowsBuild)
        return true;
    // Only on Linux does Steam install a native build beside Proton's Windows one.
    if (kind == GameFolder::LinuxBuild && platform::os() == platform::Os::Linux)
        return questions.ask_yes_no(
            {"Native Linux build",
             fmt::format("'{}' holds the native Linux build of {}. BepInEx for Windows cannot run in "
                         "it: it needs the Windows build, which Steam installs when the game's "
                         "Compatibility setting forces Proton (the game's Properties, Compatibility, "
                         "\"Force the use of a specific Steam Play compatibility tool\").\n\n"
                         "Use this folder anyway?",
                         folder, game_name),
             platform::Icon::Warning, platform::Answer::No});
    return questions.ask_yes_no(
        {"Not the game folder",
         fmt::format("'{}' does not look like the folder of {}: it holds neither 'Desperados III.exe' "
                     "nor 'UnityPlayer.dll'.\nSteam usually installs the game {}.\n\n"
                     "Use this folder anyway?",
                     folder, game_name, usual_place(game_name)),
         platform::Icon::Warning, platform::Answer::No});
}

std::optional<std::string> find_game_directory(const std::optional<Metadata>& metadata) {
    if (!metadata)
        return std::nullopt;
    auto game = metadata->games.find(std::string(kGameId));
    if (game == metadata->games.end())
        return std::nullopt;
    const auto library = platform::default_steam_library();
    // No library (no home folder): the bare name would be looked up in the working folder.
    if (library.empty())
        return std::nullopt;
    auto candidate = library / path_from_utf8(game->second.name);
    std::error_code ec;
    if (!std::filesystem::is_directory(candidate, ec))
        return std::nullopt;
    return path_to_utf8(candidate);
}

} // namespace vorlen
