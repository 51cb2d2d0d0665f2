// Finding the game's folder, starting the game through its store, and reading BepInEx's log.
#include "app/game_launch.h"

#include "data/bepinex_log.h"
#include "data/game_setup.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/relative_path.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

// Observable text: keep word for word.
std::vector<GameCandidate> discover_logged(const Game& game) {
    Discovery discovery = discover_game(game, system_sources());
    for (const Error& skipped : discovery.skipped)
        log::warn(log::Target::App, "Skipped while looking for the game: {}", skipped.to_string());
    return std::move(discovery.candidates);
}

bool all_of_chars(std::string_view text, bool (*allowed)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The ids Epic writes are letters, digits and a few marks; anything else could change the URI.
bool is_id_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '.';
}

std::optional<std::string> steam_uri(const Game& game) {
    if (!game.appid || !all_of_chars(*game.appid, is_digit))
        return std::nullopt;
    return "steam://rungameid/" + *game.appid;
}

std::optional<std::string> epic_uri(const std::optional<EpicIds>& ids) {
    if (!ids || !all_of_chars(ids->catalog_namespace, is_id_char) ||
        !all_of_chars(ids->catalog_item_id, is_id_char) || !all_of_chars(ids->app_name, is_id_char))
        return std::nullopt;
    return fmt::format("com.epicgames.launcher://apps/{}%3A{}%3A{}?action=launch&silent=true",
                       ids->catalog_namespace, ids->catalog_item_id, ids->app_name);
}

[[nodiscard]] Result<void> start(const LaunchWay& way, const Game& game, const fs::path& folder) {
    if (way.kind == LaunchWay::Kind::OpenUri) {
        log::info(log::Target::App, "Launching {} through {}: {}", game.name, way.through, way.target);
        TRY_CTX(platform::open_url(way.target), "Failed to launch the game");
        return {};
    }
    const fs::path exe = path_from_utf8(way.target);
    std::error_code ec;
    if (!fs::is_regular_file(exe, ec))
        return fail(fmt::format("Failed to launch the game: '{}' doesn't exist", way.target));
    log::info(log::Target::App, "Launching {} by starting '{}'", game.name, way.target);
    TRY_CTX(platform::start_detached_in(exe, {way.target}, folder), "Failed to launch the game");
    return {};
}

const SetupGame* selected(const App& app) {
    if (!app.state.selected_game)
        return nullptr;
    auto found = app.state.games.find(*app.state.selected_game);
    return found == app.state.games.end() ? nullptr : &found->second;
}

} // namespace

// Observable texts in the launch (boxes and log lines): keep word for word.
Result<LaunchWay> choose_launch(const Game& game, const fs::path& folder,
                                const std::optional<GameCandidate>& candidate, Executables executables) {
    const std::optional<Store> store = candidate ? std::optional(candidate->store) : std::nullopt;
    if (store == Store::Heroic)
        return fail(fmt::format("{} was installed by Heroic Games Launcher ({}), and vorlen does not "
                                "start Heroic's games. Start it from Heroic.",
                                game.name, candidate->found_in));
    if (store == Store::Steam) {
        if (auto uri = steam_uri(game))
            return LaunchWay{LaunchWay::Kind::OpenUri, *uri, "Steam"};
    }
    if (store == Store::Epic) {
        if (auto uri = epic_uri(candidate->epic))
            return LaunchWay{LaunchWay::Kind::OpenUri, *uri, "the Epic Games Launcher"};
    }
    // A GOG install, or one no store knows: where the game's own executable runs, it is started.
    if (executables == Executables::Runnable) {
        const std::string name = game.name + ".exe";
        if (!is_plain_name(name))
            return fail(fmt::format("Failed to launch the game: '{}' is not a file name", name));
        return LaunchWay{LaunchWay::Kind::StartExecutable, path_to_utf8(folder / path_from_utf8(name)), ""};
    }
    return fail(fmt::format("vorlen doesn't know how to start the game in '{}': it was not found in "
                            "a Steam library. Start it the way you installed it.",
                            path_to_utf8(folder)));
}

std::vector<GameCandidate> find_game_candidates(const App& app) {
    if (!app.metadata)
        return {};
    auto game = app.metadata->games.find(std::string(kGameId));
    if (game == app.metadata->games.end())
        return {};
    return discover_logged(game->second);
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
    if (!candidates.empty())
        return path_to_utf8(candidates.front().path);
    return find_game_directory(app.metadata);
}

Result<void> launch_game(App& app) {
    const SetupGame* game = selected(app);
    if (!game)
        return fail("No game set up or selected");
    const fs::path folder = install_dir(*game);
    std::error_code ec;
    if (!folder.is_absolute() || !fs::is_directory(folder, ec))
        return fail("Path is invalid or doesn't exist");
    const auto candidate = find_candidate(discover_logged(game->game), folder);
    // Taken before the start, so a log the game writes at once is newer.
    const auto started = std::chrono::system_clock::now();
    // The game is a Windows program: only the Windows build can start it without a launcher.
    const Executables executables =
        platform::os_name() == "windows" ? Executables::Runnable : Executables::NotRunnable;
    auto way = TRY(choose_launch(game->game, folder, candidate, executables));
    TRY(start(way, game->game, folder));
    app.launched = started;
    return {};
}

LoaderStatusQuery loader_status_query(const App& app) {
    LoaderStatusQuery query{.folder = std::nullopt, .launched = app.launched};
    const SetupGame* game = selected(app);
    // A relative path stored long ago is never looked up in our working folder.
    if (game && install_dir(*game).is_absolute())
        query.folder = install_dir(*game);
    return query;
}

Json mod_loader_status_view(const LoaderStatusQuery& query) {
    Json view = Json::object();
    view["log_exists"] = false;
    view["log_modified"] = nullptr;
    view["ran_since_launch"] = query.launched ? Json(false) : Json(nullptr);
    view["plugins"] = Json::array();
    view["errors"] = 0;
    view["log_error"] = nullptr;
    if (!query.folder)
        return view;
    auto log = read_latest_loader_run(*query.folder);
    if (!log) {
        view["log_exists"] = true;
        view["log_error"] = log.error().to_string();
        return view;
    }
    if (!*log)
        return view;
    const LogFileInfo& log_file = (*log)->file;
    const Result<LoaderRun>& run = (*log)->run;
    view["log_exists"] = true;
    view["log_modified"] = unix_ms(log_file.modified);
    if (!run) {
        log::warn(log::Target::App, "{}", run.error().to_string());
        view["log_error"] = run.error().to_string();
        return view;
    }
    for (const auto& plugin : run->plugins) {
        Json entry = Json::object();
        entry["name"] = plugin.name;
        entry["version"] = plugin.version;
        view["plugins"].push_back(std::move(entry));
    }
    view["errors"] = run->errors;
    if (query.launched)
        view["ran_since_launch"] = ran_since(log_file, *run, *query.launched);
    return view;
}

Json mod_loader_status_view(const App& app) { return mod_loader_status_view(loader_status_query(app)); }

} // namespace vorlen
