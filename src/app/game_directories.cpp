// Finding the game's folder in the stores' records and the default Steam library.
#include "app/game_directories.h"

#include "data/game_setup.h"
#include "utils/log.h"
#include "utils/paths.h"

namespace vorlen {

// Observable text: keep word for word.
std::vector<GameCandidate> discover_game_logged(const Game& game) {
    // A source that could not be searched costs only a warning; the candidates the other sources
    // gave are still returned.
    Discovery discovery = discover_game(game, system_sources());
    for (const Error& skipped : discovery.skipped)
        log::warn(log::Target::App, "Skipped while looking for the game: {}", skipped.to_string());
    // A member of a local is not moved out by a plain return, so without std::move the list would
    // be copied.
    return std::move(discovery.candidates);
}

std::vector<GameCandidate> find_game_candidates(const App& app) {
    if (!app.metadata)
        return {};
    // Metadata that lacks this id gives an empty list, the same answer as no metadata.
    auto game = app.metadata->games.find(std::string(kGameId));
    if (game == app.metadata->games.end())
        return {};
    return discover_game_logged(game->second);
}

Json game_directories_view(const App& app) {
    Json list = Json::array();
    for (const auto& candidate : find_game_candidates(app)) {
        Json entry = Json::object();
        entry["path"] = path_to_utf8(candidate.path);
        entry["store"] = std::string(store_name(candidate.store));
        entry["found_in"] = candidate.found_in;
        list.push_back(std::move(entry));
    }
    return list;
}

std::optional<std::string> first_game_directory(const App& app) {
    auto candidates = find_game_candidates(app);
    // Candidates come best first, so the front one is offered. An empty list, also the result
    // without metadata, falls through to the default library.
    if (!candidates.empty())
        return path_to_utf8(candidates.front().path);
    return find_game_directory(app.metadata);
}

} // namespace vorlen
