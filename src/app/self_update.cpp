// Offering a newer release and replacing the running executable with it.
#include "app/self_update.h"

#include "utils/dialogs.h"
#include "utils/download.h"
#include "utils/log.h"
#include "utils/platform/platform.h"
#include "utils/url.h"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

constexpr auto kTarget = log::Target::App;
// Off in system packages (CMake's VORLEN_SELF_UPDATE): the package manager owns the file.
constexpr bool kSelfUpdate = VORLEN_SELF_UPDATE;

std::mutex g_arguments_mutex;
std::vector<std::string> g_arguments;

std::vector<std::string> restart_arguments(const fs::path& exe) {
    std::lock_guard lock(g_arguments_mutex);
    if (g_arguments.empty())
        return {exe.string()};
    return g_arguments;
}

struct UpdatePaths {
    fs::path exe;
    fs::path new_file;
    fs::path old_file;
};

[[nodiscard]] Result<UpdatePaths> update_paths() {
    auto exe = platform::current_executable();
    if (!exe)
        return fail("Failed to get location of vorlen installation", exe.error());
    const fs::path dir = exe->parent_path();
    if (dir.empty())
        return fail("Failed to get directory of vorlen installation");
    return UpdatePaths{*exe, dir / "vorlen_new", dir / "vorlen_old"};
}

// The new executable is run as soon as it is in place, so it must come over verified TLS.
[[nodiscard]] Result<void> require_https(const std::string& url) {
    auto parts = split_url(url);
    if (!parts || parts->scheme != "https")
        return fail(fmt::format("Refusing update address '{}': only https is allowed", url));
    return {};
}

// Steps that may fail without touching the running executable's name.
[[nodiscard]] Result<UpdatePaths> download_and_move_aside(const std::string& url) {
    auto paths = TRY(update_paths());
    TRY(download_file(url, paths.new_file));
    // Set before anything is moved: a replaced executable that cannot be started would leave
    // the user with no working program.
    TRY_CTX(platform::make_executable(paths.new_file), "Failed to make the new version executable");
    TRY_CTX(platform::move_replace(paths.exe, paths.old_file), "Failed to remove current version");
    return paths;
}

[[noreturn]] void restart(const fs::path& exe) {
    auto started = platform::start_detached(exe, restart_arguments(exe));
    if (!started) {
        log::warn(kTarget, "Failed to start new process: {}", started.error().to_string());
        message_box({.title = "Update sucessful but failed to restart",
                     .text = "The update was sucessfully installed but vorlen was not able to "
                             "restart itself automatically. Please start it again manually.",
                     .buttons = Buttons::Ok,
                     .icon = Icon::Info});
    }
    platform::exit_now(0);
}

void restore(const UpdatePaths& paths, const Error& move_error) {
    const std::string reason = move_error.to_string();
    log::error(kTarget, "Failed to move new version into place: {}. Trying to restore current version.",
               reason);
    message_box({.title = "Error during update",
                 .text = fmt::format("Failed to move new version into place: {}.\n\nTrying to "
                                     "restore current version.",
                                     reason),
                 .buttons = Buttons::Ok,
                 .icon = Icon::Error});

    auto restored = platform::move_replace(paths.old_file, paths.exe);
    if (restored) {
        if (auto removed = platform::delete_file(paths.new_file); !removed)
            log::error(kTarget, "Failed to remove downloaded new version at '{}': {}",
                       paths.new_file.string(), removed.error().to_string());
        return;
    }

    const std::string restore_reason = restored.error().to_string();
    log::error(kTarget, "Failed to restore current version: {}. The backuped version is located at: {}",
               restore_reason, paths.old_file.string());
    message_box({.title = "Error during restore",
                 .text = fmt::format("Failed to resture current version: {}\n\nThe backuped version is "
                                     "located at: {}\n\nYou can try to manually replace it with the "
                                     "downloaded latest version at {}.",
                                     restore_reason, paths.old_file.string(), paths.new_file.string()),
                 .buttons = Buttons::Ok,
                 .icon = Icon::Error});
    platform::exit_now(-1);
}

[[nodiscard]] Result<void> remove_leftover() {
    auto paths = TRY(update_paths());
    std::error_code ec;
    if (!fs::is_regular_file(paths.old_file, ec))
        return {};
    log::info(kTarget, "Found old leftover vorlen executable at '{}'. Removing...", paths.old_file.string());
    TRY_CTX(platform::delete_file(paths.old_file), "Failed to remove file");
    return {};
}

} // namespace

void set_program_arguments(std::vector<std::string> arguments) {
    std::lock_guard lock(g_arguments_mutex);
    g_arguments = std::move(arguments);
}

void check_for_update(App& app) {
    if (!app.metadata || !(app.metadata->version > program_version())) {
        remove_old_executable();
        return;
    }
    const std::string installed = program_version().to_string();
    const std::string latest = app.metadata->version.to_string();
    log::info(kTarget, "Update available. Installed version: {}. Latest version: {}", installed, latest);
    if (!kSelfUpdate) {
        message_box({.title = "Update available",
                     .text = fmt::format("A new version of vorlen is available:\n\nInstalled version: "
                                         "{}\nLatest version:    {}\n\nThis vorlen was installed by "
                                         "your package manager, which also updates it.",
                                         installed, latest),
                     .buttons = Buttons::Ok,
                     .icon = Icon::Info});
        return;
    }

    const bool wanted = ask_yes_no("Update available",
                                   fmt::format("A new version of vorlen is available:\n\nInstalled "
                                               "version: {}\nLatest version:    {}\n\nDo you want to update?",
                                               installed, latest),
                                   Icon::Question, Answer::No);
    if (!wanted)
        return;

    const std::string os(platform::os_name());
    const auto entry = app.metadata->downloads.find(os);
    if (entry == app.metadata->downloads.end()) {
        show_error(fmt::format("No update url for OS: '{}'", os));
        return;
    }
    const std::string& url = entry->second;
    if (auto https = require_https(url); !https) {
        show_error("Failed to install update: " + https.error().to_string());
        return;
    }

    auto paths = download_and_move_aside(url);
    if (!paths) {
        show_error("Failed to install update: " + paths.error().to_string());
        return;
    }

    auto placed = platform::move_replace(paths->new_file, paths->exe);
    if (!placed) {
        restore(*paths, placed.error());
        return;
    }
    log::info(kTarget, "Successfully updated and replaced executable. Restarting...");
    restart(paths->exe);
}

void remove_old_executable() {
    log::info(kTarget, "Checking for old leftover vorlen executables");
    if (auto removed = remove_leftover(); !removed)
        log::warn(kTarget, "Failed to check or remove old vorlen exexcutable: {}", removed.error().message());
}

} // namespace vorlen
