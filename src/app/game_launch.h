// Suggesting the game's folder, starting the game the way its store does, and telling whether
// BepInEx ran: the API's find_game_directories, launch_game and mod_loader_status.
#pragma once

#include "app/app.h"
#include "data/game_discovery.h"
#include "data/json.h"
#include "utils/error.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlen {

/// The metadata's game searched for on this machine (none without metadata); each source passed
/// over is logged as a warning.
std::vector<GameCandidate> find_game_candidates(const App& app);

/// `[{"path", "store", "found_in"}]`, best first.
Json game_directories_view(const App& app);

/// The first candidate, else the default Steam library's folder when it exists.
std::optional<std::string> first_game_directory(const App& app);

/// How a game is started: an address for the desktop opener, or its executable.
struct LaunchWay {
    enum class Kind { OpenUri, StartExecutable } kind;
    std::string target;  // the URI, or the executable's path
    std::string through; // the launcher a URI goes to ("Steam")
};

enum class Executables { Runnable, NotRunnable };

/// The way to start `game` installed in `folder`, found (or not) as `candidate`: Steam through
/// steam://rungameid/<appid>; Epic through
/// com.epicgames.launcher://apps/<CatalogNamespace>%3A<CatalogItemId>%3A<AppName>?action=launch&silent=true;
/// else, where executables are Runnable, <folder>/<name>.exe. A Heroic install, or no way, fails
/// with the text for the user.
[[nodiscard]] Result<LaunchWay> choose_launch(const Game& game, const std::filesystem::path& folder,
                                              const std::optional<GameCandidate>& candidate,
                                              Executables executables);

/// Starts the selected game the way the store it was found in does: Steam through
/// steam://rungameid/<appid>, Epic through its launcher's URI, else (Windows only) the game's
/// executable in its folder. Heroic installs are not started. Logs the way chosen and keeps the
/// time in app.launched. Fails with the text for the user's error box.
[[nodiscard]] Result<void> launch_game(App& app);

/// What the mod loader's status needs from the state, copied under the application lock so that
/// the log can be read without it (a huge log never holds up other requests).
struct LoaderStatusQuery {
    std::optional<std::filesystem::path> folder; // the selected game's, when absolute
    std::optional<std::chrono::system_clock::time_point> launched;
};
LoaderStatusQuery loader_status_query(const App& app);

/// `{"log_exists", "log_modified", "ran_since_launch", "plugins": [{"name", "version"}], "errors",
/// "log_error"}` for the selected game, from BepInEx's log; ran_since_launch is null until a
/// launch in this run; log_error is null, or why the log could not be read (it is then not shown).
Json mod_loader_status_view(const LoaderStatusQuery& query);
Json mod_loader_status_view(const App& app);

} // namespace vorlen
