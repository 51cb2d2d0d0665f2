// The metadata repository: meta.json once per run, each game's own file once it was had.
#include "app/metadata.h"

#include "data/game_setup.h"
#include "data/mod_loader.h"
#include "utils/http.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"

#include <fmt/format.h>

namespace vorlen {

namespace {

constexpr std::string_view kDefaultHost = "https://raw.githubusercontent.com";
constexpr std::string_view kMetaPath = "/vorlen-mods/meta/master/meta.json";
constexpr std::string_view kGamesPath = "/vorlen-mods/meta/master/games/";

} // namespace

std::string metadata_host() {
    auto set = platform::env("VORLEN_META_HOST");
    std::string host = set && !set->empty() ? *set : std::string(kDefaultHost);
    // The paths bring their own leading slash.
    while (host.ends_with('/'))
        host.pop_back();
    return host;
}

std::optional<Metadata> fetch_metadata() {
    auto response = http_get(metadata_host() + std::string(kMetaPath));
    if (!response) {
        log::error(log::Target::App, "Failed to get metadata: {}", response.error().to_string());
        return std::nullopt;
    }
    auto in = read_metadata_in(response->body);
    if (!in) {
        log::error(log::Target::App, "Failed to parse metadata: {}", in.error().to_string());
        return std::nullopt;
    }
    return make_metadata(std::move(*in));
}

void refresh_installed_mods(SetupGame& game, const std::unordered_map<std::string, Mod>& mods) {
    for (auto& [id, installed] : game.mods) {
        if (auto found = mods.find(id); found != mods.end())
            installed.m = found->second;
    }
}

Failures select_game(App& app, std::string_view id, Questions& questions) {
    auto entry = app.state.games.find(std::string(id));
    if (entry == app.state.games.end()) {
        app.state.selected_game.reset();
        return {};
    }
    app.state.selected_game = entry->first;
    SetupGame& game = entry->second;
    Failures failures;
    // A folder that is not there (an unmounted drive) says nothing about what is installed in it.
    if (install_path_exists(game))
        failures = detect_bep_in_ex(game, questions);
    else if (!path_from_utf8(game.install_path).is_absolute())
        log::warn(log::Target::App,
                  "Installation path '{}' is not absolute and is not used; set it again in Manage Games",
                  game.install_path);
    else
        log::warn(log::Target::App, "Installation folder '{}' is missing; the setup is kept as it was",
                  game.install_path);
    if (app.metadata)
        refresh_installed_mods(game, app.metadata->mods);

    log::info(log::Target::App, "Fetching game metadata");
    if (!app.metadata)
        return failures;
    // The game's own file wins over the common list, also when it was fetched earlier this run.
    if (auto fetched = app.metadata->game_mods.find(game.game.id); fetched != app.metadata->game_mods.end()) {
        refresh_installed_mods(game, fetched->second);
        return failures;
    }

    auto response = http_get(fmt::format("{}{}{}.json", metadata_host(), kGamesPath, game.game.id));
    if (!response) {
        log::error(log::Target::Data, "Failed to get game mods: {}", response.error().to_string());
        return failures;
    }
    auto game_mods = read_game_mods(response->body);
    if (!game_mods) {
        log::error(log::Target::Data, "Failed to parse game mods: {}", game_mods.error().to_string());
        return failures;
    }
    auto mods = mods_by_id(std::move(game_mods->mods));
    refresh_installed_mods(game, mods);
    app.metadata->game_mods[game.game.id] = std::move(mods);
    return failures;
}

Failures select_initial_game(App& app, Questions& questions) {
    auto& games = app.state.games;
    if (app.state.selected_game) {
        if (auto stored = games.find(*app.state.selected_game); stored != games.end())
            return select_game(app, stored->second.game.id, questions);
    }
    if (!games.empty())
        return select_game(app, games.begin()->first, questions);
    return {};
}

} // namespace vorlen
