// The BepInEx mod loader in a game directory: install, remove, enable, disable and detect.
#include "data/mod_loader.h"

#include "data/game_change.h"
#include "data/game_setup.h"
#include "data/mods.h"
#include "data/verify.h"
#include "utils/download_cache.h"
#include "utils/files.h"
#include "utils/paths.h"
#include "utils/hash.h"
#include "utils/platform/platform.h"
#include "utils/progress.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace vorlen {

namespace fs = std::filesystem;
using platform::Answer;
using platform::Icon;

namespace {

// Installs, removes, switches and detects BepInEx. Installing, uninstalling and switching each
// plan their file operations on a FolderChange and hand it to apply_change with a ChangeTag, whose
// `after` copy of the game is edited into the record to reach. Detection works differently: it
// writes `game.bep_in_ex` directly and deletes a foreign installation straight from disk. Whether
// that record exists decides if the toggle installs or removes, and its `enabled` decides which
// way the entry files move. The paths come from a Layout built from the game.
constexpr std::string_view kDefaultBepInExHost = "https://github.com";

// Each entry file has two homes: the game directory while the loader is enabled, the BepInEx
// directory while it is parked. Members initialise in declaration order, so `install` must stay
// before `bepinex`, and both before the paths built from them.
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

// Detection's removals: a directory that is not there is a failure worth telling the user about,
// since they asked for something to be removed and it could not be.
Result<void> remove_existing_tree(const fs::path& path) {
    std::error_code ec;
    // Looks at the link itself, so a link whose target is gone still counts as present and can be
    // removed.
    auto status = fs::symlink_status(path, ec);
    if (!fs::exists(status))
        return std::unexpected(
            Error::from_os(std::make_error_code(std::errc::no_such_file_or_directory)));
    // A plain file under the expected name is refused; a link passes whatever it points to.
    if (!fs::is_directory(status) && !fs::is_symlink(status))
        return std::unexpected(Error::from_os(std::make_error_code(std::errc::not_a_directory)));
    return remove_path(path);
}

// A core that cannot be hashed gives an empty value instead of an error. Stored in the record,
// that makes detect_bep_in_ex skip its comparison.
std::optional<std::string> core_hash(const Layout& layout) {
    auto hash = hash_file(layout.core_dll);
    if (!hash)
        return std::nullopt;
    return *hash;
}

// Observable texts below (question and box titles): keep word for word.

// A step that failed is kept under the title its box gets.
void note_failure(Failures& failures, Result<void> outcome, std::string_view title) {
    if (!outcome)
        failures.push_back(std::move(outcome).error().context(std::string(title)));
}

// Stages the download and the unpacked files inside the change, hashes what was unpacked, then
// plans its placement. An early return comes before apply_change, so `game` keeps its record.
Result<void> install_modloader(SetupGame& game, const Layout& layout) {
    ProgressScope progress("Installing the mod loader");
    auto change = std::make_unique<FolderChange>(layout.install);
    fs::path files = TRY_CTX(change->staged("BepInEx"), "Failed to extract");
    fs::path download_path = TRY_CTX(change->staged(std::string(kBepInExCacheName)), "Failed to download");
    // Extraction failures are told apart by how their message starts, so this prefix must match
    // the wording download_and_extract produces. Other errors pass on unaltered.
    if (auto got = download_and_extract(bepinex_archive_url(), kBepInExCacheName, download_path, files, layout.install);
        !got) {
        // Only the staging folder was written to; it goes with the change.
        if (got.error().message().starts_with("Failed to extract"))
            return fail(got.error().to_string() + std::string(kNothingChanged));
        return std::unexpected(std::move(got).error());
    }
    // The staged core is the file that lands in place.
    auto hash = hash_file(files / "BepInEx" / "core" / "BepInEx.dll");
    // Taken while the unpacked files still lie under `files`. A failure here ends the install,
    // whereas a failed core hash above only leaves the record without one.
    FileSums sums = TRY(staged_file_sums(files, layout.install, layout.install));
    TRY(change->place(files, layout.install));
    ChangeTag tag{std::string(change_kind::kInstallLoader), std::nullopt, "installing the mod loader", game, game};
    // The version is written by hand and must agree with the one in kBepInExArchivePath and
    // kBepInExCacheName when the archive changes.
    tag.after.bep_in_ex = BepInExInfo{Version(5, 4, 4), true, hash ? std::optional(*hash) : std::nullopt,
                                      std::move(sums)};
    Progress::global().phase(ProgressPhase::Save, std::nullopt);
    TRY_CTX(apply_change(std::move(change), std::move(tag), game), "Failed to install the mod loader");
    return {};
}

Failures uninstall_modloader(SetupGame& game, const Layout& layout, Questions& questions) {
    bool confirmed = questions.ask_yes_no({"Are you sure?",
                                           "Are you sure?\n"
                                           "This will remove all mods and all stored configuration.\n"
                                           "You can disable the Mod Loader instead if you just want to start "
                                           "the games without loading any mods.",
                                           Icon::Question, Answer::No});
    // Declining returns the same empty Failures as a successful removal; the caller sees no
    // difference.
    if (!confirmed)
        return {};
    // The lambda gives TRY a Result to return into, so a failure at any step lands in `removed`
    // and can be turned into Failures below.
    auto removed = [&]() -> Result<void> {
        auto change = std::make_unique<FolderChange>(layout.install);
        ChangeTag tag{std::string(change_kind::kRemoveLoader), std::nullopt, "removing the mod loader", game, game};
        tag.after.bep_in_ex.reset();
        // Root mods lie among the game's own files, where only their own rule finds them.
        TRY(plan_removal_of_all_mods(*change, tag.after));
        // Absent pieces are skipped. With the loader disabled, both entry files are parked inside
        // BepInEx and go with that directory, so the two checks after this one find nothing in the
        // game directory.
        if (is_existing_directory(layout.bepinex))
            TRY(change->remove(layout.bepinex, "Failed to remove BepInEx directory"));
        if (is_existing_file(layout.doorstop_in_game))
            TRY(change->remove(layout.doorstop_in_game, "Failed to remove doorstop_config.ini"));
        if (is_existing_file(layout.winhttp_in_game))
            TRY(change->remove(layout.winhttp_in_game, "Failed to remove winhttp.dll"));
        return apply_change(std::move(change), std::move(tag), game);
    }();
    if (removed)
        return {};
    // Nothing was removed, so the records stay as they are; the box is titled with what failed.
    const Error& error = removed.error();
    // An error with no cause becomes the cause under a general title; one that has a cause already
    // carries a title of its own.
    if (!error.cause())
        return Failures{Error("Failed to remove the mod loader", error)};
    return Failures{error};
}

// Both entry files travel in one change, or neither does; `enable` is the record it leads to.
Result<void> move_entry_files(SetupGame& game, bool enable, const fs::path& doorstop_from,
                              const fs::path& doorstop_to, const fs::path& winhttp_from,
                              const fs::path& winhttp_to) {
    // A file where one goes is replaced; anything else there is the user's, and refuses.
    const std::pair<const fs::path*, const fs::path*> moves[] = {{&doorstop_from, &doorstop_to},
                                                                 {&winhttp_from, &winhttp_to}};
    // Both pairs are checked before either move is planned: with doorstop_config.ini present but
    // winhttp.dll missing, the second pass fails and neither file moves.
    for (auto [from, to] : moves) {
        const std::string failed = fmt::format("Failed to move '{}'", path_to_utf8(from->filename()));
        if (!entry_exists(*from))
            return fail(failed, Error::from_os(std::make_error_code(std::errc::no_such_file_or_directory)));
        if (is_real_directory(*to))
            return fail(failed, Error::from_os(std::make_error_code(std::errc::is_a_directory)));
    }
    auto change = std::make_unique<FolderChange>(install_dir(game));
    change->move(doorstop_from, doorstop_to, IfExists::MoveAside);
    change->move(winhttp_from, winhttp_to, IfExists::MoveAside);
    ChangeTag tag{std::string(enable ? change_kind::kEnableLoader : change_kind::kDisableLoader), std::nullopt,
                  enable ? "enabling the mod loader" : "disabling the mod loader", game, game};
    // Dereferenced unchecked, so callers must have made sure that `game.bep_in_ex` is set.
    tag.after.bep_in_ex->enabled = enable;
    return apply_change(std::move(change), std::move(tag), game);
}

// Reached when the core exists but `game` has no record. Refusing removal adopts the installation;
// accepting it leaves the record empty.
Failures handle_foreign_install(SetupGame& game, const Layout& layout, Questions& questions) {
    bool remove = questions.ask_yes_no({"BepInEx detected",
                                        "An unknown existing installation of the BepInEx ModLoader was "
                                        "detected. Do you want to remove it?",
                                        Icon::Question, Answer::Yes});
    if (!remove) {
        // The version stays unknown, since nothing here reads it from the files. `enabled` follows
        // from doorstop_config.ini being in the game directory.
        game.bep_in_ex =
            BepInExInfo{std::nullopt, entry_exists(layout.doorstop_in_game), core_hash(layout)};
        return {};
    }
    bool keep = questions.ask_yes_no(
        {"Removing BepInEx", "Do you want to keep configs and mods?", Icon::Question, Answer::Yes});
    Failures failures;
    if (!keep) {
        note_failure(failures, remove_existing_tree(layout.bepinex), "Failed to remove 'BepInEx' directory");
        return failures;
    }
    // Deleting only `core` and `cache` leaves the rest of BepInEx, mods and configs included.
    // Without the core, the next detection sees no installation. Both removals are attempted, so
    // one failing does not stop the other.
    note_failure(failures, remove_existing_tree(layout.bepinex / "core"), "Failed to remove 'core' directory");
    note_failure(failures, remove_existing_tree(layout.bepinex / "cache"), "Failed to remove 'cache' directory");
    return failures;
}

} // namespace

std::string bepinex_archive_url() {
    auto host = platform::env("VORLEN_BEPINEX_HOST");
    // An empty variable counts as unset. The archive path begins with a slash, so the host needs
    // its scheme but no slash at the end.
    if (!host || host->empty())
        host = std::string(kDefaultBepInExHost);
    return *host + std::string(kBepInExArchivePath);
}

// A failed install is the error of the outer Result, while removal problems arrive as the Failures
// inside a successful one.
Result<Failures> toggle_modloader_installed(SetupGame& game, Questions& questions) {
    Layout layout(game);
    if (!game.bep_in_ex) {
        TRY(install_modloader(game, layout));
        return Failures{};
    }
    return uninstall_modloader(game, layout, questions);
}

Result<void> toggle_modloader_enabled(SetupGame& game) {
    if (!game.bep_in_ex)
        // Observable text: keep word for word.
        return fail("Tried to enable Mod Loader but BepInEx is not installed for this game.");
    Layout layout(game);
    // The direction comes from the record, not from where the files lie; if they are not where it
    // says, move_entry_files fails on the missing source.
    if (game.bep_in_ex->enabled)
        return move_entry_files(game, false, layout.doorstop_in_game, layout.doorstop_parked,
                                layout.winhttp_in_game, layout.winhttp_parked);
    return move_entry_files(game, true, layout.doorstop_parked, layout.doorstop_in_game, layout.winhttp_parked,
                            layout.winhttp_in_game);
}

Failures detect_bep_in_ex(SetupGame& game, Questions& questions) {
    Layout layout(game);
    // Tested before the record is looked at, so a missing core drops the record without asking
    // anything.
    if (!entry_exists(layout.core_dll)) {
        game.bep_in_ex.reset();
        return {};
    }
    if (!game.bep_in_ex)
        return handle_foreign_install(game, layout, questions);
    BepInExInfo& info = *game.bep_in_ex;
    if (info.hash) {
        // A core that cannot be read says nothing about which build it is.
        if (auto hash = hash_file(layout.core_dll); hash && *hash != *info.hash) {
            // Different bytes mean the recorded version no longer applies. If the record holds
            // hash A and the disk has B, the version is cleared and B stored; the next run
            // compares B with B and changes nothing.
            info.version.reset();
            info.hash = *hash;
        }
    }
    // The disk overrides the record here, so an entry file moved by hand is noticed. Only
    // doorstop_config.ini is consulted, not winhttp.dll.
    info.enabled = entry_exists(layout.doorstop_in_game);
    return {};
}

} // namespace vorlen
