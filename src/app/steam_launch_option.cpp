// Steam's launch option for Proton, read and written in the most recent Steam user's config.
#include "app/steam_launch_option.h"

#include "data/game_setup.h"
#include "data/key_values.h"
#include "data/steam_user_config.h"
#include "utils/files.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"

#include <fmt/format.h>

#include <set>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

// Reads and edits one game's launch options in the localconfig.vdf of Steam's most recent user.
// The status path gathers the distinct Steam folders, detects Proton in them, finds the user's
// config and extracts the options, recording a failure as text in the status instead of returning
// an error. The setting path starts from that status, asks the user, then checks again that Steam
// is closed and the file unchanged before it writes a backup and the new text. Nothing is cached
// between calls, so each status reads the files afresh.
constexpr auto kTarget = log::Target::App;
// Observable text: keep word for word.
constexpr std::string_view kSteamRunning =
    "Steam is running. It writes its settings back when it exits, so a launch option set now would be lost: "
    "close Steam and try again, or copy the line into the game's Properties, Launch Options in Steam.";
// localconfig.vdf is often several MB; nothing Steam writes comes near this.
constexpr std::uint64_t kFileLimit = 256ULL << 20;

// Each Steam folder once (~/.steam/steam is usually a link to another), existing ones only.
std::vector<fs::path> steam_folders() {
    std::vector<fs::path> folders;
    std::set<std::string> seen;
    for (const auto& root : platform::steam_roots()) {
        std::string identity = platform::path_identity(root.path);
        // The insert comes last so that only an existing directory claims its identity. If two
        // roots share one identity, the second insert reports false and the first path is kept, in
        // the order the platform lists them.
        if (!identity.empty() && is_existing_directory(root.path) && seen.insert(std::move(identity)).second)
            folders.push_back(root.path);
    }
    return folders;
}

// Observable texts (the problems and the boxes): keep word for word.
[[nodiscard]] Result<fs::path> user_config(const std::vector<fs::path>& folders) {
    // The first folder that has a loginusers.vdf decides the result: if that file cannot be read
    // or marks no recent user, the search ends with that error and later folders are not tried.
    for (const fs::path& folder : folders) {
        const fs::path users = folder / "config" / "loginusers.vdf";
        if (!is_existing_file(users))
            continue;
        auto text = TRY_CTX(read_plain_file(users, kFileLimit), fmt::format("Failed to read '{}'", path_to_utf8(users)));
        auto user = TRY_CTX(most_recent_user(text), fmt::format("Failed to read '{}'", path_to_utf8(users)));
        if (!user)
            return fail(fmt::format("No Steam user is marked as the most recent one in '{}'", path_to_utf8(users)));
        return local_config_path(folder, *user);
    }
    return fail("Steam's list of users (config/loginusers.vdf) was not found");
}

[[nodiscard]] Result<std::string> read_config(const fs::path& path) {
    return TRY_CTX(read_plain_file(path, kFileLimit), fmt::format("Failed to read '{}'", path_to_utf8(path)));
}

// Writes all of bytes to path with the permissions of like. The config is written with itself as
// like, so its permissions must be copied before close, while the previous file still stands
// there. A failed step returns at once and skips the rest.
[[nodiscard]] Result<void> write_whole(const fs::path& path, std::string_view bytes, const fs::path& like) {
    auto file = TRY(OutputFile::create(path, platform::Sync::ToDisk));
    TRY(file->write(bytes));
    TRY(file->copy_permissions(like));
    TRY(file->close());
    return {};
}

} // namespace

LaunchOptionStatus launch_option_status(const SetupGame& game) {
    return launch_option_status(game.game.appid, install_dir(game));
}

LaunchOptionStatus launch_option_status(const std::optional<std::string>& appid, const fs::path& folder) {
    LaunchOptionStatus status;
    // Returning here leaves supported false and problem unset, so callers must test supported
    // before they read anything into a missing problem.
    if (platform::os() != platform::Os::Linux || !appid || appid->empty())
        return status;
    status.supported = true;
    const auto folders = steam_folders();
    // Proton and the running state are filled in before the config is looked for, so they hold
    // even when the status comes back with a problem.
    status.proton = detect_proton(folders, folder, *appid);
    status.steam_running = platform::steam_is_running();
    auto path = user_config(folders);
    if (!path) {
        status.problem = path.error().to_string();
        return status;
    }
    status.local_config = *path;
    auto text = read_config(*path);
    // A read error is carried over into options so that one check covers both failures. The
    // message below adds the path only for a parse error, because read_config has already put it
    // into its own.
    auto options = text ? launch_options(*text, *appid) : Result<std::string>(std::unexpected(text.error()));
    if (!options) {
        status.problem = text ? fmt::format("Failed to read '{}': {}", path_to_utf8(*path), options.error().to_string())
                              : options.error().to_string();
        return status;
    }
    status.options = *options;
    return status;
}

Json to_json(const LaunchOptionStatus& status) {
    Json view = Json::object();
    append_member(view, "supported", status.supported);
    append_member(view, "proton", status.proton.under_proton);
    append_member(view, "proton_text", describe_proton(status.proton));
    // Unset options become null, while a game with empty launch options still gets a real value
    // here and an empty string in launch_options.
    append_member(view, "override", status.options ? Json(has_proton_override(*status.options)) : Json(nullptr));
    append_member(view, "launch_options", status.options ? Json(*status.options) : Json(nullptr));
    append_member(view, "local_config",
                  status.local_config ? Json(path_to_utf8(*status.local_config)) : Json(nullptr));
    append_member(view, "steam_running", status.steam_running);
    append_member(view, "problem", status.problem ? Json(*status.problem) : Json(nullptr));
    return view;
}

Result<LaunchOptionOutcome> set_proton_launch_option(const SetupGame& game, Questions& questions) {
    // Observable texts: keep word for word.
    const LaunchOptionStatus status = launch_option_status(game);
    if (!status.supported)
        return fail("Steam's launch options are set by vorlen only on Linux, for a game Steam runs under Proton");
    if (status.steam_running)
        return fail(std::string(kSteamRunning));
    if (status.problem)
        return fail(*status.problem);
    // Safe to dereference only after the checks above: supported implies an app id, and no problem
    // implies that local_config was set.
    const fs::path& path = *status.local_config;
    // The full text is kept because it serves three times: as the base of the edit, as the
    // reference for detecting a change, and as the content of the backup.
    const std::string before = TRY(read_config(path));
    const std::string current = TRY_CTX(launch_options(before, *game.game.appid),
                                        fmt::format("Failed to read '{}'", path_to_utf8(path)));
    if (has_proton_override(current))
        return LaunchOptionOutcome::AlreadySet;
    const std::string options = with_proton_override(current);
    const fs::path backup = path_from_utf8(path_to_utf8(path) + ".vorlen-backup");
    if (!questions.ask_yes_no({"Set Steam's launch option",
                               fmt::format("Steam's launch options for {} will become:\n\n{}\n\nvorlen keeps the "
                                           "file as it is now in '{}'. Do you want to set them?",
                                           game.game.name, options, path_to_utf8(backup)),
                               platform::Icon::Question, platform::Answer::No}))
        return LaunchOptionOutcome::Declined;
    // The question may have stood open for a while: Steam may have started, or written the file.
    if (platform::steam_is_running())
        return fail(std::string(kSteamRunning));
    if (TRY(read_config(path)) != before)
        return fail(fmt::format("'{}' changed while the question was open; nothing was written", path_to_utf8(path)));
    // The new text is built before either file is written, so an edit that fails leaves both the
    // config and any earlier backup as they were.
    const std::string after = TRY_CTX(set_launch_options(before, *game.game.appid, options),
                                      fmt::format("Failed to read '{}'", path_to_utf8(path)));
    // The backup must succeed first; if it fails, the function returns with the config untouched.
    TRY_CTX(write_whole(backup, before, path), fmt::format("Failed to write '{}'", path_to_utf8(backup)));
    TRY_CTX(write_whole(path, after, path), fmt::format("Failed to write '{}'", path_to_utf8(path)));
    log::info(kTarget, "Set Steam's launch options for {} in '{}': {}", game.game.name, path_to_utf8(path), options);
    return LaunchOptionOutcome::Set;
}

} // namespace vorlen
