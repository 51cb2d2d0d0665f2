// Suggesting the game's folder: the API's find_game_directories and the folder first offered.
#pragma once

#include "app/app.h"
#include "data/game_discovery.h"
#include "data/json.h"

#include <optional>
#include <string>
#include <vector>

namespace vorlen {

/// `game` searched for on this machine; each source passed over is logged as a warning.
std::vector<GameCandidate> discover_game_logged(const Game& game);

/// The metadata's game searched for on this machine (none without metadata), as
/// discover_game_logged does.
std::vector<GameCandidate> find_game_candidates(const App& app);

/// `[{"path", "store", "found_in"}]`, best first.
Json game_directories_view(const App& app);

/// The first candidate, else the default Steam library's folder when it exists.
std::optional<std::string> first_game_directory(const App& app);

} // namespace vorlen
