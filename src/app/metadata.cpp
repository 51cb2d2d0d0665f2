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
// Ends in a slash because fetch_game_mods puts the id and ".json" straight behind it: id "abc"
// gives ".../games/abc.json".
constexpr std::string_view kGamesPath = "/vorlen-mods/meta/master/games/";

// One download in two forms: the text goes into the stored copy, the map into the metadata in
// memory. Keeping both avoids writing the parsed records back to JSON.
struct GameFileText {
    std::string text; // as downloaded
    std::unordered_map<std::string, Mod> mods;
};

// Logs its own failures, whether of the download or of the parsing, and returns nothing, so
// callers just go on without this game's file.
std::optional<GameFileText> fetch_game_mods(std::string_view game_id) {
    auto response = http_get(fmt::format("{}{}{}.json", metadata_host(), kGamesPath, game_id), kMetadataLimit);
    if (!response) {
        log::error(log::Target::Data, "Failed to get game mods: {}", response.error().to_string());
        return std::nullopt;
    }
    auto game_mods = read_game_mods(response->body);
    if (!game_mods) {
        log::error(log::Target::Data, "Failed to parse game mods: {}", game_mods.error().to_string());
        return std::nullopt;
    }
    // The body is moved out only here, after read_game_mods has read it.
    return GameFileText{std::move(response->body), mods_by_id(std::move(game_mods->mods))};
}

} // namespace

std::string metadata_host() {
    auto set = platform::env("VORLEN_META_HOST");
    // A variable that is set but empty counts as not set, so the default host is used.
    std::string host = set && !set->empty() ? *set : std::string(kDefaultHost);
    // The paths bring their own leading slash.
    while (host.ends_with('/'))
        host.pop_back();
    return host;
}

// A mod the map does not know keeps the record it has. Two calls in a row therefore layer their
// maps, and where both know an id the later call wins.
void refresh_installed_mods(SetupGame& game, const std::unordered_map<std::string, Mod>& mods) {
    for (auto& [id, installed] : game.mods) {
        if (auto found = mods.find(id); found != mods.end())
            installed.m = found->second;
    }
}

Failures select_game(App& app, std::string_view id, Questions& questions) {
    auto entry = app.state.games.find(std::string(id));
    if (entry == app.state.games.end()) {
        // An unknown id clears the selection instead of leaving the previous game selected, and it
        // is not reported as a failure.
        app.state.selected_game.reset();
        return {};
    }
    // `id` may be a view of the very string assigned here, since swap_in_metadata passes the
    // stored selection. Do not read `id` after this line; use `entry`.
    app.state.selected_game = entry->first;
    SetupGame& game = entry->second;
    Failures failures;
    // A folder that is not there, or no longer holds the game (an unmounted drive, its mount
    // point left empty), says nothing about what is installed in it.
    const FolderMissing missing = install_folder_missing(game);
    // Detection runs in this branch alone. The others only log, so the installed mods stay as
    // recorded and the returned failures are empty.
    if (missing == FolderMissing::No) {
        note_recognised(game);
        failures = detect_bep_in_ex(game, questions);
    } else if (!path_from_utf8(game.install_path).is_absolute()) {
        log::warn(log::Target::App,
                  "Installation path '{}' is not absolute and is not used; set it again in Manage Games",
                  game.install_path);
    } else if (auto reason = missing_folder_reason(missing)) {
        log::warn(log::Target::App, "Installation folder '{}' is not used ({}); the setup is kept as it was",
                  game.install_path, *reason);
    } else {
        log::warn(log::Target::App, "Installation folder '{}' is missing; the setup is kept as it was",
                  game.install_path);
    }
    return failures;
}

void refresh_selected_game(App& app, GameFile game_file) {
    SetupGame* game = app.selected_game();
    if (!game)
        return;
    // The common list goes first so that the game's own file, applied further down, can overwrite
    // its records.
    if (app.metadata)
        refresh_installed_mods(*game, app.metadata->mods);

    log::info(log::Target::App, "Fetching game metadata");
    if (!app.metadata)
        return;
    // The game's own file wins over the common list, also when it was fetched earlier this run.
    if (auto known = app.metadata->game_mods.find(game->game.id); known != app.metadata->game_mods.end()) {
        refresh_installed_mods(*game, known->second);
        return;
    }
    // From here on the network is needed, so Skip ends the call with the common list applied.
    if (game_file == GameFile::Skip)
        return;
    auto fetched = fetch_game_mods(game->game.id);
    if (!fetched)
        return;
    // Must come before the next statement, which moves the map away.
    refresh_installed_mods(*game, fetched->mods);
    app.metadata->game_mods[game->game.id] = std::move(fetched->mods);
    // The metadata changed in place, so the generation goes up here just as it does when
    // swap_in_metadata replaces it whole.
    ++app.metadata_generation;
    // The stored copy then holds a game set up since the last complete fetch.
    if (app.metadata_status.fresh) {
        app.metadata_files.game_files[game->game.id] = std::move(fetched->text);
        store_metadata(app.data_file, app.metadata_files);
    }
}

Failures select_initial_game(App& app, Questions& questions) {
    auto& games = app.state.games;
    if (app.state.selected_game) {
        // A stored selection can name a game that is no longer set up; then the first game is
        // taken below.
        if (auto stored = games.find(*app.state.selected_game); stored != games.end())
            return select_game(app, stored->second.game.id, questions);
    }
    if (!games.empty())
        return select_game(app, games.begin()->first, questions);
    return {};
}

// Copies the ids out of the App so that download_metadata needs no access to it and can run
// without the lock.
std::vector<std::string> set_up_game_ids(const App& app) {
    std::vector<std::string> ids;
    for (const auto& [key, game] : app.state.games)
        ids.push_back(game.game.id);
    return ids;
}

// Without meta.json there is no result at all, while a game file that fails only clears
// `complete`. With three ids and the second failing, the files of the first and third are still
// returned.
std::optional<FetchedMetadata> download_metadata(const std::vector<std::string>& game_ids) {
    auto response = http_get(metadata_host() + std::string(kMetaPath), kMetadataLimit);
    if (!response) {
        log::error(log::Target::App, "Failed to get metadata: {}", response.error().to_string());
        return std::nullopt;
    }
    auto in = read_metadata_in(response->body);
    if (!in) {
        log::error(log::Target::App, "Failed to parse metadata: {}", in.error().to_string());
        return std::nullopt;
    }
    // The time is taken once meta.json has arrived, before the game files are fetched. The body
    // can be moved now because it has been parsed.
    FetchedMetadata fetched{make_metadata(std::move(*in)),
                            StoredMetadata{now_ms(), std::move(response->body), {}}, true};
    for (const std::string& id : game_ids) {
        auto game = fetch_game_mods(id);
        if (!game) {
            // The game gets no entry in either map, so a later refresh_selected_game with Fetch
            // finds nothing known for it and tries the download again.
            fetched.complete = false;
            continue;
        }
        fetched.files.game_files[id] = std::move(game->text);
        fetched.metadata.game_mods[id] = std::move(game->mods);
    }
    return fetched;
}

SwappedIn swap_in_metadata(App& app, FetchedMetadata fetched, Questions& questions) {
    SwappedIn swapped;
    app.metadata = std::move(fetched.metadata);
    ++app.metadata_generation;
    app.metadata_files = std::move(fetched.files);
    // Read from the App's copy because `fetched.files` was moved from on the line before.
    app.metadata_status.fetched_ms = app.metadata_files.fetched_ms;
    app.metadata_status.fresh = true;
    // `arrived` stays set, so a second swap in the same run brings neither notices nor an update
    // offer.
    if (!app.metadata_status.arrived) {
        app.metadata_status.arrived = true;
        // due_messages may add to the shown messages; comparing the count before and after tells
        // whether there is a new record to save. find_update below reads app.metadata, so both
        // need the new metadata in place first.
        const std::size_t shown = app.state.shown_messages.size();
        swapped.notices = due_messages(app);
        swapped.record_changed = app.state.shown_messages.size() != shown;
        if (app.config.check_for_updates)
            swapped.offer = find_update(app);
    }
    // The refreshed descriptions are written with the next save (every action saves, and so does
    // the end); only a new notice record is worth a save of its own.
    if (app.state.selected_game) {
        // Detection goes first, so the refresh after it works on the mods that detection leaves.
        // Skip keeps the swap off the network.
        swapped.failures = select_game(app, *app.state.selected_game, questions);
        refresh_selected_game(app, GameFile::Skip);
    }
    return swapped;
}

// A failure is not returned, so callers carry on with the metadata they hold in memory.
void store_metadata(const std::filesystem::path& data_file, const StoredMetadata& files) {
    const std::filesystem::path path = stored_metadata_path(data_file);
    if (auto saved = save_stored_metadata(path, files); !saved)
        log::error(log::Target::App, "Failed to store the metadata in '{}': {}", path_to_utf8(path),
                   saved.error().to_string());
}

} // namespace vorlen
