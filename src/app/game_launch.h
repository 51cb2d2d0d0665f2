// Starting the game the way its store does: the API's launch_game.
#pragma once

#include "app/app.h"
#include "data/game_discovery.h"
#include "utils/error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vorlen {

/// How a game is started: an address for the desktop opener, or its executable.
struct LaunchWay {
    enum class Kind { OpenUri, StartExecutable } kind;
    std::string target;  // the URI, or the executable's path
    std::string through; // the launcher a URI goes to ("Steam")
};

enum class Executables { Runnable, NotRunnable };

/// Whether the mod loader runs: Without turns it off for this one run through Doorstop's own
/// `--doorstop-enable false` argument, so nothing in the game folder changes.
enum class LaunchMods { With, Without };

/// The arguments that keep the mod loader off for one run.
inline constexpr std::string_view kWithoutModsArguments = "--doorstop-enable false";

/// The way to start `game` installed in `folder`, found (or not) as `candidate`: Steam through
/// steam://rungameid/<appid>; Epic through
/// com.epicgames.launcher://apps/<CatalogNamespace>%3A<CatalogItemId>%3A<AppName>?action=launch&silent=true;
/// else, where executables are Runnable, <folder>/<name>.exe. A Heroic install, or no way, fails
/// with the text for the user.
[[nodiscard]] Result<LaunchWay> choose_launch(const Game& game, const std::filesystem::path& folder,
                                              const std::optional<GameCandidate>& candidate,
                                              Executables executables, LaunchMods mods = LaunchMods::With);

/// Starts the selected game the way the store it was found in does: Steam through
/// steam://rungameid/<appid>, Epic through its launcher's URI, else (Windows only) the game's
/// executable in its folder. Heroic installs are not started. Logs the way chosen and keeps the
/// time in app.launched. Fails with the text for the user's error box.
/// Without mods: Steam through steam://run/<appid>//--doorstop-enable false/, the executable with
/// those arguments; an Epic install fails (its launcher passes no arguments through an address).
[[nodiscard]] Result<void> launch_game(App& app, LaunchMods mods = LaunchMods::With);

} // namespace vorlen
