// The API dispatcher: the endpoint table, body reading, the views, and when the state is saved.
#include "server/api.h"

#include "app/config_file.h"
#include "app/game_launch.h"
#include "app/metadata.h"
#include "app/self_update.h"
#include "app/state_file.h"
#include "app/update_key.h"
#include "data/game_setup.h"
#include "data/json.h"
#include "data/mod_loader.h"
#include "data/mods.h"
#include "server/reports.h"
#include "server/server.h"
#include "utils/desktop.h"
#include "utils/dialogs.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/url.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <filesystem>
#include <system_error>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

Reply refused(ApiAnswer answer) { return Reply(std::move(answer), true); }

// A failure answer means the endpoint refused and changed nothing.
Reply answered(ApiAnswer answer) {
    const bool failed = std::holds_alternative<std::string>(answer);
    return Reply(std::move(answer), failed);
}

ApiResponse json_answer(const Json& value) {
    return ApiResponse{.status = 200, .content_type = "application/json", .body = dump_json(value)};
}
ApiResponse true_answer() { return json_answer(Json(true)); }
ApiResponse empty_answer() { return ApiResponse{.status = 204}; }

template <class T>
Json json_or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Result<std::string> read_string_body(const ApiRequest& request) {
    if (!request.body)
        return fail("Missing Request body");
    auto value = parse_json(*request.body);
    if (!value)
        return fail("Failed to parse request body: " + value.error().to_string());
    if (!value->is_string())
        return fail(fmt::format("Failed to parse request body: expected a JSON string, found {}",
                                value->type_name()));
    return value->get<std::string>();
}

// Observable texts: keep word for word.
constexpr std::string_view kPathInvalid = "Path is invalid or doesn't exist";
constexpr std::string_view kNotTheGame = "Not the game folder; nothing was changed";

Json state_view(const App& app) {
    Json view = Json::object();
    view["version"] = program_version().to_string();
    view["selected_game"] = json_or_null(app.state.selected_game);
    view["games"] = games_to_json(app.state.games);
    // Shown, never stored: the page names a missing folder (an unmounted drive) instead of
    // offering actions that would fail.
    for (const auto& [id, game] : app.state.games)
        view["games"][id]["install_path_exists"] = install_path_exists(game);
    view["os"] = std::string(platform::os_name());
    view["can_verify_updates"] = can_verify_updates();
    return view;
}

Json metadata_view(const App& app) {
    if (!app.metadata)
        return nullptr;
    const Metadata& metadata = *app.metadata;
    Json games = Json::object();
    for (const auto& [id, game] : metadata.games)
        games[id] = to_json(game);
    Json game_mods = Json::object();
    for (const auto& [id, mods] : metadata.game_mods)
        game_mods[id] = mods_to_json(mods);

    Json view = Json::object();
    view["version"] = metadata.version.to_string();
    view["update"] = metadata.version > program_version();
    view["games"] = std::move(games);
    view["game_mods"] = std::move(game_mods);
    view["mods"] = mods_to_json(metadata.mods);
    return view;
}

ApiResponse browse_directory(const ApiRequest& request) {
    const std::string start = query_param(request.query, "path").value_or("");
    // The chooser takes a C string; a NUL would silently cut the path short.
    if (start.find('\0') != std::string::npos)
        return json_answer(nullptr);
    return json_answer(json_or_null(choose_folder("Browse directory", start)));
}

// Observable texts in the endpoints below (answers and boxes): keep word for word.

ApiAnswer add_game(App& app, const ApiRequest& request, Questions& questions) {
    auto path = read_string_body(request);
    if (!path)
        return path.error().to_string();
    if (!app.state.games.empty())
        return std::string("Desperados III is already configured");
    auto install = existing_install_path(*path);
    if (!install)
        return std::string(kPathInvalid);
    if (!app.metadata)
        return std::string("No metadata loaded. Can not add new game.");
    auto game = app.metadata->games.find(std::string(kGameId));
    if (game == app.metadata->games.end())
        return fmt::format("No metadata for the game {} loaded.", kGameId);
    if (!confirm_game_folder(*install, game->second.name, questions))
        return std::string(kNotTheGame);

    SetupGame setup{.game = game->second, .install_path = *install, .mods = {}, .bep_in_ex = {}};
    report_failures(detect_bep_in_ex(setup, questions));
    app.state.games[std::string(kGameId)] = std::move(setup);
    report_failures(select_game(app, kGameId, questions));
    return true_answer();
}

// Mods of which no file is in the (new) folder are forgotten, and the user is told which.
void drop_missing_mods(SetupGame& game) {
    std::vector<std::string> ids;
    for (const auto& [id, mod] : game.mods) {
        if (!has_files_in_folder(game, id))
            ids.push_back(id);
    }
    if (ids.empty())
        return;
    std::sort(ids.begin(), ids.end());
    std::string names;
    for (const std::string& id : ids) {
        names += '\n' + game.mods.at(id).m.name;
        game.mods.erase(id);
    }
    message_box({.title = "Mods not found",
                 .text = "The new folder does not hold these mods, so they are no longer listed as "
                         "installed:" + names,
                 .buttons = Buttons::Ok,
                 .icon = Icon::Warning});
}

ApiAnswer update_install_path(App& app, const ApiRequest& request, Questions& questions) {
    auto path = read_string_body(request);
    if (!path)
        return path.error().to_string();
    auto game = app.state.games.find(std::string(kGameId));
    if (game == app.state.games.end())
        return std::string("Desperados III is not yet configured");
    auto install = existing_install_path(*path);
    if (!install)
        return std::string(kPathInvalid);
    SetupGame& setup = game->second;
    if (!confirm_game_folder(*install, setup.game.name, questions))
        return std::string(kNotTheGame);
    setup.install_path = *install;
    // The old folder's loader record and mods say nothing about this one: the record is checked
    // against it as at every start, and mods with no file here are no longer installed.
    report_failures(detect_bep_in_ex(setup, questions));
    drop_missing_mods(setup);
    return true_answer();
}

ApiAnswer set_config(App& app, const ApiRequest& request) {
    if (!request.body)
        return std::string("Missing Request body");
    auto config = read_config(*request.body);
    if (!config)
        return "Failed to parse request body: " + config.error().to_string();
    app.config = *config;
    if (auto saved = save_config(app.config_dir, app.config); !saved)
        show_error(saved.error().to_string());
    return true_answer();
}

// A folder that is gone (an unmounted drive) is refused before anything could re-create it.
bool refuse_missing_folder(const SetupGame& game) {
    if (install_path_exists(game))
        return false;
    show_error(kPathInvalid);
    return true;
}

ApiResponse toggle_installed(App& app, Questions& questions) {
    if (SetupGame* game = app.selected_game(); game && !refuse_missing_folder(*game)) {
        if (auto toggled = toggle_modloader_installed(*game, questions); !toggled)
            show_error(toggled.error().to_string());
        else
            report_failures(*toggled);
    }
    return empty_answer();
}

ApiResponse toggle_enabled(App& app) {
    if (SetupGame* game = app.selected_game(); game && !refuse_missing_folder(*game)) {
        if (auto toggled = toggle_modloader_enabled(*game); !toggled)
            show_error(toggled.error().to_string());
    }
    return empty_answer();
}

ApiResponse open(App& app, std::string_view name) {
    SetupGame* game = app.selected_game();
    if (!game)
        return empty_answer();
    const fs::path install = install_dir(*game);
    fs::path directory;
    if (name == "game") {
        if (refuse_missing_folder(*game))
            return empty_answer();
        directory = install;
    } else if (name == "mods")
        directory = install / "BepInEx" / "plugins";
    else if (name == "configs")
        directory = install / "BepInEx" / "config";
    else {
        show_error(fmt::format("Unknown directory: {}", name));
        return empty_answer();
    }
    if (auto opened = open_directory(directory); !opened)
        show_error(opened.error().to_string());
    return empty_answer();
}

// The game's own file wins over the common list, as it does when installed mods are refreshed.
const Mod* find_mod(const App& app, const std::string& id) {
    if (!app.metadata)
        return nullptr;
    if (app.state.selected_game) {
        if (auto game = app.metadata->game_mods.find(*app.state.selected_game);
            game != app.metadata->game_mods.end()) {
            if (auto mod = game->second.find(id); mod != game->second.end())
                return &mod->second;
        }
    }
    auto common = app.metadata->mods.find(id);
    return common == app.metadata->mods.end() ? nullptr : &common->second;
}

// The mod actions need a game whose folder is there; otherwise the user is told so and nothing
// happens.
SetupGame* game_for_mods(App& app) {
    SetupGame* game = app.selected_game();
    if (!game) {
        show_error("No game set up or selected");
        return nullptr;
    }
    if (refuse_missing_folder(*game))
        return nullptr;
    return game;
}

void report(const Result<void>& outcome) {
    if (!outcome)
        show_error(outcome.error().to_string());
}

Reply install_mod_endpoint(App& app, const std::string& id) {
    const Mod* found = find_mod(app, id);
    if (!found) {
        show_error(fmt::format("No mod with id '{}' found", id));
        return refused(empty_answer());
    }
    Mod mod = *found;
    SetupGame* game = game_for_mods(app);
    if (!game)
        return refused(empty_answer());
    report(install_mod(*game, std::move(mod)));
    return empty_answer();
}

Reply remove_mod_endpoint(App& app, const std::string& id) {
    SetupGame* game = game_for_mods(app);
    if (!game)
        return refused(empty_answer());
    if (auto removed = remove_mod(*game, id); !removed)
        show_error(removed.error().to_string());
    return empty_answer();
}

Reply update_mod_endpoint(App& app, const std::string& id) {
    SetupGame* game = game_for_mods(app);
    if (!game)
        return refused(empty_answer());
    auto removed = remove_mod(*game, id);
    if (!removed)
        show_error(removed.error().to_string());
    else
        report(install_mod(*game, std::move(removed->m)));
    return empty_answer();
}

std::optional<std::string_view> after_prefix(std::string_view endpoint, std::string_view prefix) {
    if (!endpoint.starts_with(prefix))
        return std::nullopt;
    return endpoint.substr(prefix.size());
}

} // namespace

std::span<const Endpoint> endpoints() {
    using enum Saves;
    static const Endpoint table[] = {
        {"state", Match::Exact, Never, [](Call c) -> Reply { return json_answer(state_view(c.app)); }},
        {"metadata", Match::Exact, Never, [](Call c) -> Reply { return json_answer(metadata_view(c.app)); }},
        {"find_game_directory", Match::Exact, Never,
         [](Call c) -> Reply { return json_answer(json_or_null(first_game_directory(c.app))); }},
        {"find_game_directories", Match::Exact, Never,
         [](Call c) -> Reply { return json_answer(game_directories_view(c.app)); }},
        {"launch_game", Match::Exact, Never,
         [](Call c) -> Reply {
             report(launch_game(c.app));
             return empty_answer();
         }},
        {"mod_loader_status", Match::Exact, Never,
         [](Call c) -> Reply { return json_answer(mod_loader_status_view(c.app)); }},
        {"browse_directory", Match::Exact, Never, [](Call c) -> Reply { return browse_directory(c.request); }},
        {"add_game", Match::Exact, UnlessRefused,
         [](Call c) -> Reply { return answered(add_game(c.app, c.request, c.questions)); }},
        {"update_install_path", Match::Exact, UnlessRefused,
         [](Call c) -> Reply { return answered(update_install_path(c.app, c.request, c.questions)); }},
        {"toggle_modloader_installed", Match::Exact, Always,
         [](Call c) -> Reply { return toggle_installed(c.app, c.questions); }},
        {"toggle_modloader_enabled", Match::Exact, Always, [](Call c) -> Reply { return toggle_enabled(c.app); }},
        {"update", Match::Exact, Never,
         [](Call c) -> Reply {
             finish_update(check_for_update(c.app, c.questions));
             return empty_answer();
         }},
        {"shutdown", Match::Exact, Never,
         [](Call) -> Reply {
             request_shutdown();
             return empty_answer();
         }},
        {"get_config", Match::Exact, Never, [](Call c) -> Reply { return json_answer(to_json(c.app.config)); }},
        {"set_config", Match::Exact, Never, [](Call c) -> Reply { return answered(set_config(c.app, c.request)); }},
        {"open/", Match::Prefix, Never, [](Call c) -> Reply { return open(c.app, c.rest); }},
        {"install_mod/", Match::Prefix, UnlessRefused,
         [](Call c) -> Reply { return install_mod_endpoint(c.app, std::string(c.rest)); }},
        {"remove_mod/", Match::Prefix, UnlessRefused,
         [](Call c) -> Reply { return remove_mod_endpoint(c.app, std::string(c.rest)); }},
        {"update_mod/", Match::Prefix, UnlessRefused,
         [](Call c) -> Reply { return update_mod_endpoint(c.app, std::string(c.rest)); }},
    };
    return table;
}

namespace {

struct Route {
    const Endpoint* row;
    std::string_view rest;
};

std::optional<Route> route(std::string_view endpoint) {
    for (const Endpoint& row : endpoints()) {
        if (row.match == Match::Exact && endpoint == row.name)
            return Route{&row, {}};
        if (row.match == Match::Prefix) {
            if (auto rest = after_prefix(endpoint, row.name))
                return Route{&row, *rest};
        }
    }
    return std::nullopt;
}

} // namespace

ApiAnswer dispatch(App& app, std::string_view endpoint, const ApiRequest& request, Questions& questions) {
    auto found = route(endpoint);
    if (!found)
        return fmt::format("Invalid API endpoint: {}", endpoint);
    const Endpoint& row = *found->row;
    Reply reply = row.handler(Call{app, found->rest, request, questions});
    if (row.saves == Saves::Always || (row.saves == Saves::UnlessRefused && !reply.refused))
        show_errors(save_state(app, questions));
    return std::move(reply.answer);
}

ApiAnswer dispatch(App& app, std::string_view endpoint, const ApiRequest& request) {
    DialogQuestions questions;
    return dispatch(app, endpoint, request, questions);
}

} // namespace vorlen
