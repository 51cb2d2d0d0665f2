// Starting the game through its store, or its executable where it runs.
#include "app/game_launch.h"

#include "app/game_directories.h"
#include "data/game_setup.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/relative_path.h"
#include "utils/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

bool all_of_chars(std::string_view text, bool (*allowed)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
}
// The ids Epic writes are letters, digits and a few marks; anything else could change the URI.
bool is_id_char(char c) {
    return is_alnum(c) || c == '-' || c == '_' || c == '.';
}

std::optional<std::string> steam_uri(const Game& game, LaunchMods mods) {
    if (!game.appid || !all_digits(*game.appid))
        return std::nullopt;
    // Steam's run address passes what follows "//" to the game (and asks the player first).
    if (mods == LaunchMods::Without)
        return fmt::format("steam://run/{}//{}/", *game.appid, kWithoutModsArguments);
    return "steam://rungameid/" + *game.appid;
}

// One bad or empty id is enough to give up the URI, because the launcher address needs all three
// parts.
std::optional<std::string> epic_uri(const std::optional<EpicIds>& ids) {
    if (!ids || !all_of_chars(ids->catalog_namespace, is_id_char) ||
        !all_of_chars(ids->catalog_item_id, is_id_char) || !all_of_chars(ids->app_name, is_id_char))
        return std::nullopt;
    // %3A is a percent-encoded colon, so ids a, b and c become a%3Ab%3Ac. Neither '%', '&', '?'
    // nor '/' passes is_id_char, so an id can't add a separator or a parameter of its own.
    return fmt::format("com.epicgames.launcher://apps/{}%3A{}%3A{}?action=launch&silent=true",
                       ids->catalog_namespace, ids->catalog_item_id, ids->app_name);
}

[[nodiscard]] Result<void> start(const LaunchWay& way, const Game& game, const fs::path& folder, LaunchMods mods) {
    if (way.kind == LaunchWay::Kind::OpenUri) {
        log::info(log::Target::App, "Launching {} through {}: {}", game.name, way.through, way.target);
        TRY_CTX(platform::open_url(way.target), "Failed to launch the game");
        return {};
    }
    const fs::path exe = path_from_utf8(way.target);
    std::error_code ec;
    if (!fs::is_regular_file(exe, ec))
        return fail(fmt::format("Failed to launch the game: '{}' doesn't exist", way.target));
    std::vector<std::string> arguments{way.target};
    if (mods == LaunchMods::Without) {
        arguments.push_back("--doorstop-enable");
        arguments.push_back("false");
    }
    log::info(log::Target::App, "Launching {} by starting '{}'{}", game.name, way.target,
              mods == LaunchMods::Without ? fmt::format(" {}", kWithoutModsArguments) : std::string());
    TRY_CTX(platform::start_detached_in(exe, arguments, folder), "Failed to launch the game");
    return {};
}

} // namespace

// Observable texts in the launch (boxes and log lines): keep word for word.
Result<LaunchWay> choose_launch(const Game& game, const fs::path& folder,
                                const std::optional<GameCandidate>& candidate, Executables executables,
                                LaunchMods mods) {
    const std::optional<Store> store = candidate ? std::optional(candidate->store) : std::nullopt;
    if (store == Store::Heroic)
        return fail(fmt::format("{} was installed by Heroic Games Launcher ({}), and vorlen does not "
                                "start Heroic's games. Start it from Heroic.",
                                game.name, candidate->found_in));
    if (store == Store::Steam) {
        if (auto uri = steam_uri(game, mods))
            return LaunchWay{LaunchWay::Kind::OpenUri, *uri, "Steam"};
    }
    if (store == Store::Epic && mods == LaunchMods::Without)
        return fail(fmt::format("{} was installed by the Epic Games Launcher, which cannot start it "
                                "without mods. Start it with Launch instead.",
                                game.name));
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

Result<void> launch_game(App& app, LaunchMods mods) {
    const SetupGame* game = app.selected_game();
    if (!game)
        return fail("No game set up or selected");
    const fs::path folder = install_dir(*game);
    // An emptied mount point is a folder too, but the game is not there to start.
    if (!folder.is_absolute() || !install_path_exists(*game))
        return fail("Path is invalid or doesn't exist");
    const auto candidate = find_candidate(discover_game_logged(game->game), folder);
    // Taken before the start, so a log the game writes at once is newer.
    const auto started = std::chrono::system_clock::now();
    // The game is a Windows program: only the Windows build can start it without a launcher.
    const Executables executables =
        platform::os() == platform::Os::Windows ? Executables::Runnable : Executables::NotRunnable;
    auto way = TRY(choose_launch(game->game, folder, candidate, executables, mods));
    TRY(start(way, game->game, folder, mods));
    app.launched = started;
    return {};
}

} // namespace vorlen
