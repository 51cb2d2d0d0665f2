// The API dispatcher: the endpoint table, body reading, the views, and when the state is saved.
#include "server/api.h"

#include "app/config_file.h"
#include "app/game_directories.h"
#include "app/history.h"
#include "app/game_launch.h"
#include "app/loader_status.h"
#include "app/metadata.h"
#include "app/self_update.h"
#include "app/state_file.h"
#include "app/steam_launch_option.h"
#include "app/troubleshooting.h"
#include "app/update_key.h"
#include "data/bepinex_log.h"
#include "data/game_setup.h"
#include "data/json.h"
#include "data/mod_loader.h"
#include "data/mod_switch.h"
#include "data/mods.h"
#include "data/plugin_config.h"
#include "data/repair.h"
#include "data/verify.h"
#include "server/answers.h"
#include "server/metadata_refresh.h"
#include "server/profile_endpoints.h"
#include "server/reports.h"
#include "server/server.h"
#include "utils/desktop.h"
#include "utils/dialogs.h"
#include "utils/folder_change.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/progress.h"
#include "utils/url.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <filesystem>
#include <system_error>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

// Turns one endpoint name and request into an answer by looking the name up in a static table and
// running that row's handler on the application object. A handler answers with an ApiResponse, or
// with a string that stands for an error. The reply also carries a refused flag, which together
// with the row's Saves value decides whether the state is written afterwards. Folder changes made
// by a handler stay deferred until that save has been attempted, and are then committed. The
// progress and metadata refresh requests bypass the table through dispatch_without_lock, which
// must be tried with the shared handle rather than a locked App.
Reply refused(ApiAnswer answer) { return Reply(std::move(answer), true); }

// A failure answer means the endpoint refused and changed nothing.
Reply answered(ApiAnswer answer) {
    // Read before the move on the next line gives the answer away. The string alternative of
    // ApiAnswer is the error; an ApiResponse counts as done.
    const bool failed = std::holds_alternative<std::string>(answer);
    return Reply(std::move(answer), failed);
}

ApiResponse true_answer() { return json_answer(Json(true)); }
ApiResponse empty_answer() { return ApiResponse{.status = 204}; }
// An action that did not happen; unlike refused(), the state is saved per the row as before.
ApiResponse not_done() {
    ApiResponse response = empty_answer();
    response.outcome = Outcome::Refused;
    return response;
}

// Null stands for an absent value only: an optional holding 0 or an empty text still comes out as
// that value, so the page can tell "unknown" from "zero".
template <class T>
Json json_or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Observable texts: keep word for word.
constexpr std::string_view kNotTheGame = "Not the game folder; nothing was changed";

// A mod's switch shows where its files are, whatever the record says.
Json games_view(const App& app) {
    // What an install wrote file by file is Verify's: the page never needs it, and a large mod's
    // list would weigh on every state answer.
    Json games = games_to_json(app.state.games, RecordDetail::Shown);
    // Walked in the view's own order: looking each mod up by name would search from the start.
    for (auto& [game_id, game_json] : games.items()) {
        const SetupGame& game = app.state.games.at(game_id);
        for (auto& [mod_id, view] : game_json["mods"].items()) {
            // Off with its files gone is shown as such, never as on; the member is there only
            // then, so the view stays the record otherwise.
            if (mod_files_missing(game, mod_id)) {
                view["enabled"] = false;
                view["files_missing"] = true;
                continue;
            }
            view["enabled"] = mod_enabled_on_disk(game, mod_id);
        }
    }
    return games;
}

Json state_view(const App& app) {
    Json view = Json::object();
    view["version"] = program_version().to_string();
    view["selected_game"] = json_or_null(app.state.selected_game);
    view["games"] = games_view(app);
    // Shown, never stored: the page names a missing folder (an unmounted drive) instead of
    // offering actions that would fail.
    for (const auto& [id, game] : app.state.games) {
        const FolderMissing missing = install_folder_missing(game);
        view["games"][id]["install_path_exists"] = missing == FolderMissing::No;
        if (auto reason = missing_folder_reason(missing))
            view["games"][id]["install_path_missing_reason"] = std::string(*reason);
    }
    view["os"] = std::string(platform::os_name());
    view["can_verify_updates"] = can_verify_updates();
    return view;
}

// A mod that states no requirement fits every version. Otherwise VersionReq decides, including its
// pre-release rule: a requirement of "^1.2.0" is not met by a program at 1.3.0-alpha.
bool made_for_this_version(const Mod& mod) {
    return !mod.vorlen_version || mod.vorlen_version->matches(program_version());
}

// The mods as records, each with whether its vorlen_version requirement holds for this program.
Json mods_view(const std::unordered_map<std::string, Mod>& mods) {
    Json view = mods_to_json(mods);
    // The keys of the view are the ids of the map it came from, so at() finds each one; it would
    // throw if mods_to_json ever used other keys.
    for (auto& [id, mod] : view.items())
        mod["vorlen_version_met"] = made_for_this_version(mods.at(id));
    return view;
}

// Everything but the per-fetch members, which change without the metadata changing.
Json metadata_view_without_status(const Metadata& metadata) {
    Json games = Json::object();
    for (const auto& [id, game] : metadata.games)
        games[id] = to_json(game);
    Json game_mods = Json::object();
    for (const auto& [id, mods] : metadata.game_mods)
        game_mods[id] = mods_view(mods);

    Json view = Json::object();
    view["version"] = metadata.version.to_string();
    view["update"] = metadata.version > program_version();
    view["games"] = std::move(games);
    view["game_mods"] = std::move(game_mods);
    view["mods"] = mods_view(metadata.mods);
    return view;
}

// The text is made once per metadata generation; fetched and fresh are written after it, which
// gives the bytes dump_json would give for the whole view.
ApiResponse metadata_answer(App& app) {
    if (!app.metadata)
        return json_answer(nullptr);
    auto& kept = app.metadata_view_text;
    if (kept.generation != app.metadata_generation) {
        kept.text = dump_json(metadata_view_without_status(*app.metadata));
        kept.text.pop_back(); // its closing brace
        kept.generation = app.metadata_generation;
    }
    std::string body;
    body.reserve(kept.text.size() + 48);
    body += kept.text;
    body += ",\"fetched\":";
    body += dump_json(app.metadata_status.fetched_ms);
    body += ",\"fresh\":";
    body += dump_json(app.metadata_status.fresh);
    body += '}';
    return ApiResponse{.status = 200, .content_type = "application/json", .body = std::move(body)};
}

Json progress_view() {
    // One copy is taken and all four fields are filled from it, so that they describe the same
    // moment while another thread moves the progress on.
    const ProgressView progress = Progress::global().view();
    Json view = Json::object();
    view["action"] = json_or_null(progress.action);
    view["phase"] = progress.phase ? Json(std::string(phase_name(*progress.phase))) : Json(nullptr);
    view["done"] = progress.done;
    view["total"] = json_or_null(progress.total);
    return view;
}

ApiResponse browse_directory(const ApiRequest& request) {
    // The start folder is optional. The answer is null whenever no folder comes back from the
    // chooser, so null is not an error here.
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

    SetupGame setup{.game = game->second, .install_path = *install, .mods = {}, .bep_in_ex = {},
                    .recognised = recognition(path_from_utf8(*install))};
    report_failures(detect_bep_in_ex(setup, questions));
    app.state.games[std::string(kGameId)] = std::move(setup);
    report_failures(select_game(app, kGameId, questions));
    refresh_selected_game(app, GameFile::Fetch);
    return true_answer();
}

// Mods of which no file is in the (new) folder are forgotten, and the user is told which.
void drop_missing_mods(SetupGame& game) {
    // The ids are gathered first and erased afterwards, since erasing from game.mods inside the
    // loop over it would invalidate the loop's iterator.
    std::vector<std::string> ids;
    for (const auto& [id, mod] : game.mods) {
        // A switched-off mod's files wait in BepInEx/vorlen-disabled, which counts as there.
        if (!has_files_in_folder(game, id) && mod_enabled_on_disk(game, id))
            ids.push_back(id);
    }
    if (ids.empty())
        return;
    // Sorted by id, so the box lists the mods in the same order whatever the order of the map.
    std::sort(ids.begin(), ids.end());
    std::string names;
    for (const std::string& id : ids) {
        // The name must be read before the erase on the next line destroys the record. Each name
        // is preceded by a line break, which also ends the introductory sentence of the box.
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
    setup.recognised = recognition(path_from_utf8(*install));
    // The old folder's loader record and mods say nothing about this one: the record is checked
    // against it as at every start, and mods with no file here are no longer installed. An empty
    // folder (the same mount point chosen again while its drive is away) tells nothing.
    if (install_path_exists(setup)) {
        report_failures(detect_bep_in_ex(setup, questions));
        drop_missing_mods(setup);
    }
    return true_answer();
}

ApiAnswer set_config(App& app, const ApiRequest& request) {
    if (!request.body)
        return std::string("Missing Request body");
    auto config = read_config(*request.body);
    if (!config)
        return "Failed to parse request body: " + config.error().to_string();
    // The new config takes effect for this run even if writing it fails; the failure is shown in a
    // box and the answer is still true. The config is written here, apart from the state, which is
    // why this endpoint's row in the table says Never.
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

// The player's Cancel stopped the action: dispatch says so in one box instead of the failure's.
bool report(const Result<void>& outcome) {
    if (!outcome && !Progress::global().cancel_requested())
        show_error(outcome.error().to_string());
    return outcome.has_value();
}

// An empty body, or {"without_mods": true} for one run with the mod loader off.
Reply launch_endpoint(App& app, const ApiRequest& request) {
    LaunchMods mods = LaunchMods::With;
    if (request.body && !request.body->empty()) {
        auto body = parse_json(*request.body);
        if (!body || !body->is_object()) {
            show_error("Failed to parse request body: expected an object such as {\"without_mods\": true}");
            return not_done();
        }
        if (auto without = body->find("without_mods"); without != body->end() && *without == true)
            mods = LaunchMods::Without;
    }
    return report(launch_game(app, mods)) ? empty_answer() : not_done();
}

ApiResponse toggle_installed(App& app, Questions& questions) {
    SetupGame* game = app.selected_game();
    if (!game || refuse_missing_folder(*game))
        return not_done();
    auto toggled = toggle_modloader_installed(*game, questions);
    if (!toggled) {
        if (!Progress::global().cancel_requested())
            show_error(toggled.error().to_string());
        return not_done();
    }
    report_failures(*toggled);
    return empty_answer();
}

ApiResponse toggle_enabled(App& app) {
    SetupGame* game = app.selected_game();
    if (!game || refuse_missing_folder(*game))
        return not_done();
    if (auto toggled = toggle_modloader_enabled(*game); !toggled) {
        show_error(toggled.error().to_string());
        return not_done();
    }
    return empty_answer();
}

ApiResponse open(App& app, std::string_view name) {
    SetupGame* game = app.selected_game();
    if (!game)
        return not_done();
    const fs::path install = install_dir(*game);
    fs::path directory;
    if (name == "game")
        directory = install;
    else if (name == "mods")
        directory = plugins_dir(*game);
    else if (name == "configs")
        directory = plugin_config_dir(*game);
    else {
        show_error(fmt::format("Unknown directory: {}", name));
        return not_done();
    }
    // A missing or relative game folder would open whatever that path names from here.
    if (refuse_missing_folder(*game))
        return not_done();
    if (auto opened = open_directory(directory); !opened) {
        show_error(opened.error().to_string());
        return not_done();
    }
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
        show_error(std::string(kNoGame));
        return nullptr;
    }
    if (refuse_missing_folder(*game))
        return nullptr;
    return game;
}

// An install that shares files with other mods says so; it asks nothing.
bool report(const Result<SharedNotices>& outcome) {
    if (!outcome)
        return report(Result<void>(std::unexpected(outcome.error())));
    for (const std::string& notice : *outcome)
        // Observable text: keep word for word.
        message_box({.title = "Shared files", .text = notice, .buttons = Buttons::Ok, .icon = Icon::Info});
    return true;
}

// A mod made for another version of vorlen is installed only when the user says so.
bool confirm_version(const Mod& mod, Questions& questions) {
    if (made_for_this_version(mod))
        return true;
    // Reading vorlen_version here relies on the check above, which returns false only when a
    // requirement is set. No is the preselected answer.
    return questions.ask_yes_no(
        {"Made for another version",
         fmt::format("{} is made for vorlen {}; this is vorlen {}.\n\nInstall it anyway?", mod.name,
                     mod.vorlen_version->text(), program_version().to_string()),
         platform::Icon::Warning, platform::Answer::No});
}

Reply install_mod_endpoint(App& app, const std::string& id, Questions& questions) {
    const Mod* found = find_mod(app, id);
    if (!found) {
        show_error(fmt::format("No mod with id '{}' found", id));
        return refused(empty_answer());
    }
    Mod mod = *found;
    SetupGame* game = game_for_mods(app);
    if (!game)
        return refused(empty_answer());
    if (!game->mods.contains(mod.id) && !confirm_version(mod, questions))
        return refused(empty_answer());
    ProgressScope progress("Installing " + mod.name);
    return report(install_mod(*game, std::move(mod))) ? empty_answer() : not_done();
}

Reply remove_mod_endpoint(App& app, const std::string& id) {
    SetupGame* game = game_for_mods(app);
    if (!game)
        return refused(empty_answer());
    if (auto removed = uninstall_mod(*game, id); !removed) {
        show_error(removed.error().to_string());
        return not_done();
    }
    return empty_answer();
}

Reply update_mod_endpoint(App& app, const std::string& id, Questions& questions) {
    SetupGame* game = game_for_mods(app);
    if (!game)
        return refused(empty_answer());
    auto installed = game->mods.find(id);
    if (installed != game->mods.end() && !confirm_version(installed->second.m, questions))
        return not_done();
    ProgressScope progress("Updating " + (installed == game->mods.end() ? id : installed->second.m.name));
    // A switched-off mod stays off: the new release waits in its folder, in the same change.
    return report(update_mod(*game, id)) ? empty_answer() : not_done();
}

// Compares whole texts without normalising them, so an address that differs by a trailing slash is
// not found.
bool lists_address(const std::unordered_map<std::string, Mod>& mods, const std::string& url) {
    return std::ranges::any_of(mods, [&](const auto& entry) {
        return entry.second.source == url || entry.second.homepage == url;
    });
}

// Whatever reaches this endpoint may only open what the repository published as a mod's
// source or homepage, and only on the web: never a file, a program or another scheme.
ApiAnswer open_url_endpoint(const App& app, const ApiRequest& request) {
    auto url = read_string_body(request);
    if (!url)
        return url.error().to_string();
    // Tested before the list, so that a published entry with another scheme or without a host is
    // turned down as well.
    auto parts = split_url(*url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || !parts->authority ||
        parts->authority->empty())
        return fmt::format("Not a web address: '{}'", to_valid_utf8(*url));
    const bool listed = app.metadata &&
        (lists_address(app.metadata->mods, *url) ||
         std::ranges::any_of(app.metadata->game_mods,
                             [&](const auto& game) { return lists_address(game.second, *url); }));
    if (!listed)
        return fmt::format("Not an address from the mod list: '{}'", to_valid_utf8(*url));
    if (auto opened = platform::open_url(*url); !opened)
        return fmt::format("Failed to open '{}': {}", *url, opened.error().to_string());
    return true_answer();
}

// Inside the game: per-mod switches, plugin settings, the mod loader's log, troubleshooting.
// Observable text: keep word for word (the answers and boxes below).

// A switch that failed changed nothing in the state.
Reply toggle_mod_enabled_endpoint(App& app, const ApiRequest& request) {
    auto id = read_string_body(request);
    if (!id) {
        show_error(id.error().to_string());
        return refused(empty_answer());
    }
    SetupGame* game = game_for_mods(app);
    if (!game)
        return refused(empty_answer());
    if (auto toggled = toggle_mod_enabled(*game, *id); !toggled) {
        show_error(toggled.error().to_string());
        return refused(empty_answer());
    }
    return empty_answer();
}

// Verify and repair. A mod id takes precedence over the loader's name, which no mod should have.
bool names_loader(const SetupGame& game, std::string_view id) {
    return id == kLoaderFindings && !game.mods.contains(std::string(id));
}

ApiAnswer verify_mod_endpoint(App& app, std::string_view id) {
    SetupGame* game = app.selected_game();
    if (!game)
        return std::string(kNoGame);
    if (!install_path_exists(*game))
        return std::string(kPathInvalid);
    Findings findings;
    if (names_loader(*game, id)) {
        findings.emplace(std::string(id), verify_loader(*game));
        return json_answer(findings_json(findings));
    }
    auto found = verify_mod(*game, id);
    if (!found)
        return found.error().to_string();
    findings.emplace(std::string(id), std::move(*found));
    return json_answer(findings_json(findings));
}

ApiAnswer verify_all_endpoint(App& app) {
    SetupGame* game = app.selected_game();
    if (!game)
        return json_answer(Json::object());
    if (!install_path_exists(*game))
        return std::string(kPathInvalid);
    return json_answer(findings_json(verify_all(*game)));
}

Reply repair_mod_endpoint(App& app, std::string_view id) {
    SetupGame* game = game_for_mods(app);
    if (!game)
        return refused(empty_answer());
    const bool loader = names_loader(*game, id);
    const auto mod = game->mods.find(std::string(id));
    const std::string name = loader ? std::string("the mod loader")
                                    : mod == game->mods.end() ? std::string(id) : mod->second.m.name;
    ProgressScope progress("Repairing " + name);
    // Observable text: keep word for word.
    if (ChangeRecorder* recorder = ChangeRecorder::current())
        recorder->describe("Repaired " + name);
    auto repaired = loader ? repair_loader(*game) : repair_mod(*game, id);
    if (!repaired) {
        report(Result<void>(std::unexpected(repaired.error())));
        return refused(not_done());
    }
    return empty_answer();
}

// The undo history.
fs::path history_file(const App& app) { return app.data_file.parent_path() / "history.json"; }

ApiAnswer history_endpoint(const App& app, bool sizes) {
    auto history = read_history(history_file(app));
    if (!history)
        return history.error().to_string();
    return json_answer(sizes ? history_sizes_view(*history) : history_view(*history));
}

Reply undo_endpoint(App& app) {
    SetupGame* game = game_for_mods(app);
    if (!game)
        return refused(empty_answer());
    ProgressScope progress("Undoing the last change");
    auto undone = undo_newest_change(*game, history_file(app));
    if (!undone) {
        report(Result<void>(std::unexpected(undone.error())));
        return refused(not_done());
    }
    // Before the active profile follows the folder, so that it is the one left, not the one
    // switched to, that takes it.
    if (undone->active_profile)
        make_profile_active(app, game->game.id, *undone->active_profile);
    return empty_answer();
}

ApiAnswer plugin_configs(App& app) {
    SetupGame* game = app.selected_game();
    if (!game)
        return json_answer(Json::array());
    if (!install_path_exists(*game))
        return std::string(kPathInvalid);
    auto files = read_plugin_configs(*game);
    if (!files)
        return files.error().to_string();
    return ApiResponse{.status = 200, .content_type = "application/json", .body = plugin_configs_json(*files)};
}

// Failures are answered as {"error": ...} for the page to show beside the setting.
ApiAnswer set_plugin_config(App& app, const ApiRequest& request) {
    if (!request.body)
        return std::string("Missing Request body");
    auto body = parse_json(*request.body);
    if (!body)
        return "Failed to parse request body: " + body.error().to_string();
    auto text = [&](const char* name) -> std::optional<std::string> {
        if (!body->is_object() || !body->contains(name) || !(*body)[name].is_string())
            return std::nullopt;
        return (*body)[name].get<std::string>();
    };
    auto file = text("file");
    auto section = text("section");
    auto key = text("key");
    auto value = text("value");
    if (!file || !section || !key || !value)
        return std::string("Failed to parse request body: expected an object with the strings "
                           "\"file\", \"section\", \"key\" and \"value\"");
    const bool hash_given = body->contains("hash") && !(*body)["hash"].is_null();
    if (hash_given && !(*body)["hash"].is_string())
        return std::string("Failed to parse request body: \"hash\" must be a string");
    SetupGame* game = app.selected_game();
    if (!game)
        return std::string(kNoGame);
    if (!install_path_exists(*game))
        return std::string(kPathInvalid);
    // A settings file name only (set_plugin_setting refuses anything else before it writes).
    if (ChangeRecorder* recorder = ChangeRecorder::current(); recorder && is_plain_cfg_name(*file)) {
        if (auto kept = recorder->keep_file_before_write(plugin_config_dir(*game) / path_from_utf8(*file)); !kept)
            log::warn(log::Target::Server, "Failed to keep '{}' for undo: {}", *file, kept.error().to_string());
        // Observable text: keep word for word.
        recorder->describe(fmt::format("Changed {} in {}", *key, *file));
    }
    auto set = set_plugin_setting(*game, *file, *section, *key, *value,
                                  hash_given ? text("hash") : std::nullopt);
    if (!set)
        return set.error().to_string();
    return true_answer();
}

// Used when the request has no "lines" parameter; the upper limit applies only to a number that
// was given, and is itself allowed.
constexpr std::size_t kDefaultLogLines = 500;
constexpr std::size_t kMaxLogLines = 100000;

// What the log view needs from the state; the log itself is read after the lock is let go.
struct LogViewQuery {
    std::size_t count = kDefaultLogLines;
    std::optional<fs::path> folder;
};

std::variant<LogViewQuery, std::string> log_view_query(App& app, const ApiRequest& request) {
    LogViewQuery query;
    if (auto lines = query_param(request.query, "lines")) {
        std::size_t parsed = 0;
        auto [end, ec] = std::from_chars(lines->data(), lines->data() + lines->size(), parsed);
        if (ec != std::errc() || end != lines->data() + lines->size() || parsed > kMaxLogLines)
            return fmt::format("Invalid number of lines: '{}' (0 to {})", *lines, kMaxLogLines);
        query.count = parsed;
    }
    const SetupGame* game = app.selected_game();
    if (game && !install_path_exists(*game))
        return std::string(kPathInvalid);
    if (game)
        query.folder = install_dir(*game);
    return query;
}

// Written line by line as they are read: as a tree of values a long view took several times
// the memory of its text.
ApiAnswer log_view(const LogViewQuery& query) {
    const ApiResponse nothing = json_answer(Json{{"file", nullptr}, {"lines", Json::array()}});
    if (!query.folder)
        return nothing;
    auto log = find_bepinex_log(*query.folder);
    if (!log)
        return log.error().to_string();
    if (!*log)
        return nothing;
    std::string body = "{\"file\":" + dump_json(path_to_utf8((*log)->path)) + ",\"lines\":[";
    // Room for typical lines at once: growing by doubling would hold the old and the new text.
    // Pages never written to are never taken from the system.
    body.reserve(std::min<std::size_t>(query.count * 256, 2 * kLogTailBytes) + body.size());
    bool first = true;
    auto read = visit_last_log_lines((*log)->path, query.count, [&](const LogLine& line) {
        body += first ? "{\"level\":" : ",{\"level\":";
        first = false;
        body += dump_json(json_or_null(line.level));
        body += ",\"source\":";
        body += dump_json(json_or_null(line.source));
        body += ",\"text\":";
        body += dump_json(line.text);
        body += '}';
    });
    if (!read)
        return read.error().to_string();
    body += "]}";
    return ApiResponse{.status = 200, .content_type = "application/json", .body = std::move(body)};
}

ApiAnswer mod_loader_log(App& app, const ApiRequest& request) {
    auto query = log_view_query(app, request);
    if (auto* failure = std::get_if<std::string>(&query))
        return *failure;
    return log_view(std::get<LogViewQuery>(query));
}

ApiResponse text_answer(std::string text) {
    return ApiResponse{.status = 200, .content_type = "text/plain; charset=utf-8", .body = std::move(text)};
}

ApiResponse troubleshooting(const App& app) { return text_answer(troubleshooting_text(app)); }

// The endpoints that read the loader log copy what they need under the lock and read the file
// after it, so a huge or slow log never holds up another request.
template <class Take, class Read>
ApiAnswer read_after_lock(const std::shared_ptr<SharedApp>& shared, Take take, Read read) {
    auto taken = [&] {
        auto guard = shared->lock();
        return take(**guard);
    }();
    return read(taken);
}

ApiAnswer mod_loader_log_without_lock(const std::shared_ptr<SharedApp>& shared, const ApiRequest& request) {
    return read_after_lock(
        shared, [&](App& app) { return log_view_query(app, request); },
        [](const std::variant<LogViewQuery, std::string>& query) -> ApiAnswer {
            if (auto* failure = std::get_if<std::string>(&query))
                return *failure;
            return log_view(std::get<LogViewQuery>(query));
        });
}

ApiAnswer mod_loader_status_without_lock(const std::shared_ptr<SharedApp>& shared, const ApiRequest&) {
    return read_after_lock(
        shared, [](const App& app) { return loader_status_query(app); },
        [](const LoaderStatusQuery& query) -> ApiAnswer { return json_answer(mod_loader_status_view(query)); });
}

ApiAnswer troubleshooting_without_lock(const std::shared_ptr<SharedApp>& shared, const ApiRequest&) {
    return read_after_lock(
        shared, [](const App& app) { return begin_troubleshooting(app); },
        [](const TroubleshootingStart& start) -> ApiAnswer { return text_answer(finish_troubleshooting(start)); });
}

// Takes the lock only to swap its result in and read the view.
ApiAnswer refresh_metadata_without_lock(const std::shared_ptr<SharedApp>& shared, const ApiRequest&) {
    refresh_metadata(shared, FetchTrigger::Refresh);
    auto guard = shared->lock();
    return metadata_answer(**guard);
}

// Steam's files are read after the lock: only the game's id and folder are taken under it.
ApiAnswer launch_option_without_lock(const std::shared_ptr<SharedApp>& shared, const ApiRequest&) {
    using Query = std::optional<std::pair<std::optional<std::string>, fs::path>>;
    return read_after_lock(
        shared,
        [](App& app) -> Query {
            const SetupGame* game = app.selected_game();
            return game ? Query(std::pair(game->game.appid, install_dir(*game))) : std::nullopt;
        },
        [](const Query& query) -> ApiAnswer {
            return json_answer(to_json(query ? launch_option_status(query->first, query->second) : LaunchOptionStatus{}));
        });
}

// A No, a refusal (Steam running) or a failure changes nothing.
Reply set_launch_option(App& app, Questions& questions) {
    const SetupGame* game = app.selected_game();
    if (!game)
        return refused(empty_answer());
    auto outcome = set_proton_launch_option(*game, questions);
    if (!outcome) {
        show_error(outcome.error().to_string());
        return refused(empty_answer());
    }
    return *outcome == LaunchOptionOutcome::Declined ? refused(empty_answer()) : Reply(empty_answer());
}

// "open/mods" with the prefix "open/" leaves "mods", while "open_url" does not match because of
// the slash. The result is a view into the endpoint text and must not outlive it.
std::optional<std::string_view> after_prefix(std::string_view endpoint, std::string_view prefix) {
    if (!endpoint.starts_with(prefix))
        return std::nullopt;
    return endpoint.substr(prefix.size());
}

} // namespace

std::string_view outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::Done:
        return "done";
    case Outcome::Refused:
        return "refused";
    case Outcome::Cancelled:
        return "cancelled";
    }
    return "";
}

std::span<const Endpoint> endpoints() {
    using enum Saves;
    using enum Lock;
    using enum Wants;
    // Rows that want the metadata wait for the start's fetch; rows NotHeld run `without_lock`.
    static const Endpoint table[] = {
        {"state", Match::Exact, Never, Held, Nothing, [](Call c) -> Reply { return json_answer(state_view(c.app)); }},
        {"metadata", Match::Exact, Never, Held, Nothing, [](Call c) -> Reply { return metadata_answer(c.app); }},
        {"refresh_metadata", Match::Exact, Never, NotHeld, Nothing, nullptr, refresh_metadata_without_lock},
        {"progress", Match::Exact, Never, NotHeld, Nothing, nullptr,
         [](const std::shared_ptr<SharedApp>&, const ApiRequest&) -> ApiAnswer { return json_answer(progress_view()); }},
        // Answered at once: the action it stops holds the application lock.
        {"cancel", Match::Exact, Never, NotHeld, Nothing, nullptr,
         [](const std::shared_ptr<SharedApp>&, const ApiRequest&) -> ApiAnswer {
             return json_answer(Json(Progress::global().cancel()));
         }},
        {"find_game_directory", Match::Exact, Never, Held, Metadata,
         [](Call c) -> Reply { return json_answer(json_or_null(first_game_directory(c.app))); }},
        {"find_game_directories", Match::Exact, Never, Held, Nothing,
         [](Call c) -> Reply { return json_answer(game_directories_view(c.app)); }},
        {"launch_game", Match::Exact, Never, Held, Nothing,
         [](Call c) -> Reply { return launch_endpoint(c.app, c.request); }},
        {"mod_loader_status", Match::Exact, Never, NotHeld, Nothing,
         [](Call c) -> Reply { return json_answer(mod_loader_status_view(c.app)); },
         mod_loader_status_without_lock},
        {"browse_directory", Match::Exact, Never, Held, Nothing,
         [](Call c) -> Reply { return browse_directory(c.request); }},
        {"add_game", Match::Exact, UnlessRefused, Held, Metadata,
         [](Call c) -> Reply { return answered(add_game(c.app, c.request, c.questions)); }},
        {"update_install_path", Match::Exact, UnlessRefused, Held, Nothing,
         [](Call c) -> Reply { return answered(update_install_path(c.app, c.request, c.questions)); }, nullptr,
         ActiveProfile::Follows},
        {"toggle_modloader_installed", Match::Exact, Always, Held, Nothing,
         [](Call c) -> Reply { return toggle_installed(c.app, c.questions); }, nullptr, ActiveProfile::Follows, Kept::Yes},
        {"toggle_modloader_enabled", Match::Exact, Always, Held, Nothing,
         [](Call c) -> Reply { return toggle_enabled(c.app); }, nullptr, ActiveProfile::Stays, Kept::Yes},
        {"update", Match::Exact, Never, Held, Metadata,
         [](Call c) -> Reply {
             finish_update(c.app, check_for_update(c.app, c.questions));
             return empty_answer();
         }},
        {"shutdown", Match::Exact, Never, Held, Nothing,
         [](Call) -> Reply {
             request_shutdown();
             return empty_answer();
         }},
        {"get_config", Match::Exact, Never, Held, Nothing,
         [](Call c) -> Reply { return json_answer(to_json(c.app.config)); }},
        {"set_config", Match::Exact, Never, Held, Nothing,
         [](Call c) -> Reply { return answered(set_config(c.app, c.request)); }},
        {"open_url", Match::Exact, Never, Held, Nothing,
         [](Call c) -> Reply { return answered(open_url_endpoint(c.app, c.request)); }},
        {"open/", Match::Prefix, Never, Held, Nothing, [](Call c) -> Reply { return open(c.app, c.rest); }},
        {"install_mod/", Match::Prefix, UnlessRefused, Held, Metadata,
         [](Call c) -> Reply { return install_mod_endpoint(c.app, std::string(c.rest), c.questions); }, nullptr,
         ActiveProfile::Follows, Kept::Yes},
        {"remove_mod/", Match::Prefix, UnlessRefused, Held, Nothing,
         [](Call c) -> Reply { return remove_mod_endpoint(c.app, std::string(c.rest)); }, nullptr,
         ActiveProfile::Follows, Kept::Yes},
        {"update_mod/", Match::Prefix, UnlessRefused, Held, Metadata,
         [](Call c) -> Reply { return update_mod_endpoint(c.app, std::string(c.rest), c.questions); }, nullptr,
         ActiveProfile::Follows, Kept::Yes},
        {"toggle_mod_enabled", Match::Exact, UnlessRefused, Held, Nothing,
         [](Call c) -> Reply { return toggle_mod_enabled_endpoint(c.app, c.request); }, nullptr,
         ActiveProfile::Follows, Kept::Yes},
        {"plugin_configs", Match::Exact, Never, Held, Nothing, [](Call c) -> Reply { return plugin_configs(c.app); }},
        {"set_plugin_config", Match::Exact, Never, Held, Nothing,
         [](Call c) -> Reply { return set_plugin_config(c.app, c.request); }, nullptr,
         ActiveProfile::Follows, Kept::Yes, "Changed plugin settings"},
        {"mod_loader_log", Match::Exact, Never, NotHeld, Nothing,
         [](Call c) -> Reply { return mod_loader_log(c.app, c.request); }, mod_loader_log_without_lock},
        {"profiles", Match::Exact, Never, Held, Nothing, [](Call c) -> Reply { return profiles_endpoint(c.app); }},
        {"save_profile", Match::Exact, Never, Held, Nothing,
         [](Call c) -> Reply { return answered(save_profile_endpoint(c.app, c.request)); }},
        {"delete_profile", Match::Exact, Never, Held, Nothing,
         [](Call c) -> Reply { return answered(delete_profile_endpoint(c.app, c.request)); }},
        {"rename_profile", Match::Exact, Never, Held, Nothing,
         [](Call c) -> Reply { return answered(rename_profile_endpoint(c.app, c.request)); }},
        {"export_profile/", Match::Prefix, Never, Held, Nothing,
         [](Call c) -> Reply { return answered(export_profile_endpoint(c.app, c.rest)); }},
        {"import_profile", Match::Exact, Never, Held, Nothing,
         [](Call c) -> Reply { return answered(import_profile_endpoint(c.app, c.request)); }},
        {"switch_profile", Match::Exact, UnlessRefused, Held, Metadata,
         [](Call c) -> Reply { return switch_profile_endpoint(c.app, c.request, c.questions); }, nullptr,
         ActiveProfile::Stays, Kept::Yes},
        {"troubleshooting", Match::Exact, Never, NotHeld, Nothing,
         [](Call c) -> Reply { return troubleshooting(c.app); }, troubleshooting_without_lock},
        {"launch_option", Match::Exact, Never, NotHeld, Nothing,
         [](Call c) -> Reply {
             const SetupGame* game = c.app.selected_game();
             return json_answer(to_json(game ? launch_option_status(*game) : LaunchOptionStatus{}));
         },
         launch_option_without_lock},
        {"set_launch_option", Match::Exact, Never, Held, Nothing,
         [](Call c) -> Reply { return set_launch_option(c.app, c.questions); }},
        {"verify_mod/", Match::Prefix, Never, Held, Nothing,
         [](Call c) -> Reply { return verify_mod_endpoint(c.app, c.rest); }},
        {"verify_all", Match::Exact, Never, Held, Nothing, [](Call c) -> Reply { return verify_all_endpoint(c.app); }},
        {"repair_mod/", Match::Prefix, UnlessRefused, Held, Nothing,
         [](Call c) -> Reply { return repair_mod_endpoint(c.app, c.rest); }, nullptr, ActiveProfile::Stays, Kept::Yes,
         "Repaired files"},
        {"history", Match::Exact, Never, Held, Nothing,
         [](Call c) -> Reply { return history_endpoint(c.app, false); }},
        {"history_sizes", Match::Exact, Never, Held, Nothing,
         [](Call c) -> Reply { return history_endpoint(c.app, true); }},
        {"undo", Match::Exact, UnlessRefused, Held, Nothing, [](Call c) -> Reply { return undo_endpoint(c.app); }, nullptr,
         ActiveProfile::Follows},
    };
    return table;
}

namespace {

struct Route {
    const Endpoint* row;
    std::string_view rest;
};

// The first matching row wins, but no name can match two: the prefixes all end in a slash and the
// exact names contain none. So "update" and "update_mod/" do not collide, and the order of the
// rows is free. For "install_mod/abc" the rest is "abc"; an exact match leaves it empty.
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

// The change is final: it goes into the history, or a notice says why it cannot be undone.
void note_change(ChangeRecorder& recorder, const SetupGame& game, std::string_view what) {
    auto noted = recorder.finish(game, std::string(what.empty() ? "Changed the game folder" : what));
    if (!noted) {
        log::error(log::Target::Server, "Failed to record the change for undo: {}", noted.error().to_string());
        return;
    }
    if (*noted)
        // Observable text: keep word for word.
        message_box({.title = "Cannot be undone", .text = **noted, .buttons = Buttons::Ok, .icon = Icon::Info});
}

} // namespace

ApiAnswer dispatch(App& app, std::string_view endpoint, const ApiRequest& request, Questions& questions) {
    auto found = route(endpoint);
    // A row answered only without the lock is not reached with it held.
    if (!found || !found->row->handler)
        return fmt::format("Invalid API endpoint: {}", endpoint);
    const Endpoint& row = *found->row;
    // Outlives the commits below, which hand it what they would have deleted.
    std::optional<ChangeRecorder> recorder;
    if (row.kept == Kept::Yes)
        if (const SetupGame* game = app.selected_game(); game && install_path_exists(*game))
            recorder.emplace(*game, history_file(app));
    // A game folder change is made final only once the record it leads to is saved: this is
    // the one place that commits.
    DeferredCommits changes(app.journal_file());
    Reply reply = row.handler(Call{app, found->rest, request, questions});
    auto* response = std::get_if<ApiResponse>(&reply.answer);
    if (response && response->status == 204 && !response->outcome)
        response->outcome = reply.refused ? Outcome::Refused : Outcome::Done;
    // A Cancel is honoured until the record is saved: what the action changed is put back as
    // after a failure, and nothing is saved for it.
    if (Progress::global().take_cancel()) {
        show_errors(changes.rollback());
        // Observable text: keep word for word.
        message_box({.title = "Cancelled",
                     .text = "Cancelled. Nothing was changed.",
                     .buttons = Buttons::Ok,
                     .icon = Icon::Info});
        if (response)
            response->outcome = Outcome::Cancelled;
        return std::move(reply.answer);
    }
    if (row.saves == Saves::Always || (row.saves == Saves::UnlessRefused && !reply.refused))
        show_errors(save_state(app, questions));
    auto committed = changes.commit();
    show_errors(committed.failures);
    if (committed.put_back)
        show_errors(save_state(app, questions));
    // An action refused, failed or not done changed nothing the profile holds.
    const bool happened = !reply.refused && !std::holds_alternative<std::string>(reply.answer) &&
                          !(response && response->outcome && *response->outcome != Outcome::Done);
    if (row.profile == ActiveProfile::Follows && happened)
        follow_active_profile(app);
    const bool done = happened && committed.failures.empty();
    if (recorder && done)
        if (const SetupGame* game = app.selected_game())
            note_change(*recorder, *game, row.what);
    return std::move(reply.answer);
}

// The form for real requests, whose questions appear as dialogs; the other overload lets the
// caller supply the answers.
ApiAnswer dispatch(App& app, std::string_view endpoint, const ApiRequest& request) {
    DialogQuestions questions;
    return dispatch(app, endpoint, request, questions);
}

std::optional<ApiAnswer> dispatch_without_lock(const std::shared_ptr<SharedApp>& app,
                                               std::string_view endpoint, const ApiRequest& request) {
    if (auto found = route(endpoint); found && found->row->lock == Lock::NotHeld)
        return found->row->without_lock(app, request);
    return std::nullopt;
}

bool needs_metadata(std::string_view endpoint) {
    auto found = route(endpoint);
    return found && found->row->wants == Wants::Metadata;
}

} // namespace vorlen
