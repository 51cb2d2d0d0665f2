// The BepInEx mod loader in a game directory: install, remove, enable, disable and detect.
#include "data/mod_loader.h"

#include "data/game_setup.h"
#include "utils/dialogs.h"
#include "utils/download.h"
#include "utils/hash.h"
#include "utils/platform/platform.h"

#include <filesystem>
#include <system_error>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultBepInExHost = "https://github.com";

struct Layout {
    fs::path install;
    fs::path bepinex;
    fs::path core_dll;
    fs::path doorstop_in_game;
    fs::path doorstop_parked;
    fs::path winhttp_in_game;
    fs::path winhttp_parked;

    explicit Layout(const SetupGame& game)
        : install(install_dir(game)), bepinex(install / "BepInEx"),
          core_dll(bepinex / "core" / "BepInEx.dll"),
          doorstop_in_game(install / "doorstop_config.ini"),
          doorstop_parked(bepinex / "doorstop_config.ini"),
          winhttp_in_game(install / "winhttp.dll"), winhttp_parked(bepinex / "winhttp.dll") {}
};

// Any kind of entry counts, a dangling link included.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool is_existing_directory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool is_existing_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

Result<void> remove_tree(const fs::path& path) { return platform::remove_all(path); }

// Detection's removals: a directory that is not there is a failure worth telling the user about,
// since they asked for something to be removed and it could not be.
Result<void> remove_existing_tree(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (!fs::exists(status))
        return std::unexpected(
            Error::from_os(std::make_error_code(std::errc::no_such_file_or_directory)));
    if (!fs::is_directory(status) && !fs::is_symlink(status))
        return std::unexpected(Error::from_os(std::make_error_code(std::errc::not_a_directory)));
    return remove_tree(path);
}

Result<void> delete_file(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec)
        return std::unexpected(Error::from_os(ec));
    return {};
}

std::optional<std::string> core_hash(const Layout& layout) {
    auto hash = hash_file(layout.core_dll);
    if (!hash)
        return std::nullopt;
    return *hash;
}

void install_modloader(SetupGame& game, const Layout& layout) {
    bool failed = download_and_extract(bepinex_archive_url(), kBepInExCacheName,
                                       layout.install / kBepInExCacheName, layout.install);
    if (failed)
        return;
    game.bep_in_ex = BepInExInfo{Version(5, 4, 4), true, core_hash(layout)};
}

void uninstall_modloader(SetupGame& game, const Layout& layout) {
    bool confirmed = ask_yes_no("Are you sure?",
                                "Are you sure?\n"
                                "This will remove all mods and all stored configuration.\n"
                                "You can disable the Mod Loader instead if you just want to start "
                                "the games without loading any mods.",
                                Icon::Question, Answer::No);
    if (!confirmed)
        return;
    if (is_existing_directory(layout.bepinex))
        report_failure(remove_tree(layout.bepinex), "Failed to remove BepInEx directory");
    if (is_existing_file(layout.doorstop_in_game))
        report_failure(delete_file(layout.doorstop_in_game),
                       "Failed to remove doorstop_config.ini");
    if (is_existing_file(layout.winhttp_in_game))
        report_failure(delete_file(layout.winhttp_in_game), "Failed to remove winhttp.dll");
    // Cleared even when a removal failed: the user confirmed, and the boxes said what is left.
    game.mods.clear();
    game.bep_in_ex.reset();
}

// Both entry files must travel for the switch to count; a failed second move leaves the first
// where it went, and the next detection reads the truth from the game directory.
bool move_entry_files(const fs::path& doorstop_from, const fs::path& doorstop_to,
                      const fs::path& winhttp_from, const fs::path& winhttp_to) {
    if (auto moved = platform::move_replace(doorstop_from, doorstop_to); !moved) {
        show_error("Failed to move 'doorstop_config.ini': " + moved.error().to_string());
        return false;
    }
    if (auto moved = platform::move_replace(winhttp_from, winhttp_to); !moved) {
        show_error("Failed to move 'winhttp.dll': " + moved.error().to_string());
        return false;
    }
    return true;
}

void handle_foreign_install(SetupGame& game, const Layout& layout) {
    bool remove = ask_yes_no("BepInEx detected",
                             "An unknown existing installation of the BepInEx ModLoader was "
                             "detected. Do you want to remove it?",
                             Icon::Question, Answer::Yes);
    if (!remove) {
        game.bep_in_ex =
            BepInExInfo{std::nullopt, entry_exists(layout.doorstop_in_game), core_hash(layout)};
        return;
    }
    bool keep = ask_yes_no("Removing BepInEx", "Do you want to keep configs and mods?",
                           Icon::Question, Answer::Yes);
    if (!keep) {
        report_failure(remove_existing_tree(layout.bepinex),
                       "Failed to remove 'BepInEx' directory");
        return;
    }
    report_failure(remove_existing_tree(layout.bepinex / "core"),
                   "Failed to remove 'core' directory");
    report_failure(remove_existing_tree(layout.bepinex / "cache"),
                   "Failed to remove 'cache' directory");
}

} // namespace

std::string bepinex_archive_url() {
    auto host = platform::env("VORLEN_BEPINEX_HOST");
    if (!host || host->empty())
        host = std::string(kDefaultBepInExHost);
    return *host + std::string(kBepInExArchivePath);
}

void toggle_modloader_installed(SetupGame& game) {
    Layout layout(game);
    if (!game.bep_in_ex) {
        install_modloader(game, layout);
        return;
    }
    uninstall_modloader(game, layout);
}

void toggle_modloader_enabled(SetupGame& game) {
    if (!game.bep_in_ex) {
        show_error("Tried to enable Mod Loader but BepInEx is not installed for this game.");
        return;
    }
    Layout layout(game);
    BepInExInfo& info = *game.bep_in_ex;
    if (info.enabled) {
        if (move_entry_files(layout.doorstop_in_game, layout.doorstop_parked,
                             layout.winhttp_in_game, layout.winhttp_parked))
            info.enabled = false;
        return;
    }
    if (move_entry_files(layout.doorstop_parked, layout.doorstop_in_game, layout.winhttp_parked,
                         layout.winhttp_in_game))
        info.enabled = true;
}

void detect_bep_in_ex(SetupGame& game) {
    Layout layout(game);
    if (!entry_exists(layout.core_dll)) {
        game.bep_in_ex.reset();
        return;
    }
    if (!game.bep_in_ex) {
        handle_foreign_install(game, layout);
        return;
    }
    BepInExInfo& info = *game.bep_in_ex;
    if (info.hash) {
        // A core that cannot be read says nothing about which build it is.
        if (auto hash = hash_file(layout.core_dll); hash && *hash != *info.hash) {
            info.version.reset();
            info.hash = *hash;
        }
    }
    info.enabled = entry_exists(layout.doorstop_in_game);
}

} // namespace vorlen
