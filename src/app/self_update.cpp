// Offering a newer release and replacing the running executable with it.
#include "app/self_update.h"

#include "utils/download.h"
#include "utils/paths.h"
#include "utils/log.h"
#include "utils/platform/platform.h"
#include "utils/progress.h"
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

std::mutex g_arguments_mutex;
std::vector<std::string> g_arguments;

std::vector<std::string> restart_arguments(const fs::path& exe) {
    std::lock_guard lock(g_arguments_mutex);
    if (g_arguments.empty())
        return {path_to_utf8(exe)};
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

// The running version goes back in place of the one that could not be moved there.
UpdateOutcome put_back(const UpdatePaths& paths, Error move_error) {
    log::error(kTarget, "Failed to move new version into place: {}. Trying to restore current version.",
               move_error.to_string());
    UpdateOutcome outcome{.kind = UpdateOutcome::Kind::PutBack, .exe = paths.exe, .old_file = paths.old_file,
                          .new_file = paths.new_file, .move_error = std::move(move_error), .restore_error = {}};
    auto restored = platform::move_replace(paths.old_file, paths.exe);
    if (restored) {
        if (auto removed = platform::delete_file(paths.new_file); !removed)
            log::error(kTarget, "Failed to remove downloaded new version at '{}': {}",
                       path_to_utf8(paths.new_file), removed.error().to_string());
        return outcome;
    }
    log::error(kTarget, "Failed to restore current version: {}. The backuped version is located at: {}",
               restored.error().to_string(), path_to_utf8(paths.old_file));
    outcome.kind = UpdateOutcome::Kind::Stranded;
    outcome.restore_error = std::move(restored).error();
    return outcome;
}

[[nodiscard]] Result<void> remove_leftover() {
    auto paths = TRY(update_paths());
    std::error_code ec;
    if (!fs::is_regular_file(paths.old_file, ec))
        return {};
    log::info(kTarget, "Found old leftover vorlen executable at '{}'. Removing...", path_to_utf8(paths.old_file));
    TRY_CTX(platform::delete_file(paths.old_file), "Failed to remove file");
    return {};
}

} // namespace

void set_program_arguments(std::vector<std::string> arguments) {
    std::lock_guard lock(g_arguments_mutex);
    g_arguments = std::move(arguments);
}

std::optional<UpdateOffer> find_update(const App& app) {
    if (!app.metadata || !(app.metadata->version > program_version()))
        return std::nullopt;
    log::info(kTarget, "Update available. Installed version: {}. Latest version: {}",
              program_version().to_string(), app.metadata->version.to_string());
    return UpdateOffer{app.metadata->version, app.metadata->downloads};
}

// Observable texts (the question, the two errors): keep word for word.
bool ask_for_update(const UpdateOffer& offer, Questions& questions) {
    return questions.ask_yes_no({"Update available",
                                 fmt::format("A new version of vorlen is available:\n\nInstalled "
                                             "version: {}\nLatest version:    {}\n\nDo you want to update?",
                                             program_version().to_string(), offer.latest.to_string()),
                                 platform::Icon::Question, platform::Answer::No});
}

Result<UpdateOutcome> install_update(const UpdateOffer& offer) {
    const std::string os(platform::os_name());
    const auto entry = offer.downloads.find(os);
    if (entry == offer.downloads.end())
        return fail(fmt::format("No update url for OS: '{}'", os));
    const std::string& url = entry->second;
    TRY_CTX(require_https(url), "Failed to install update");
    ProgressScope progress(fmt::format("Updating vorlen to {}", offer.latest.to_string()));
    auto paths = TRY_CTX(download_and_move_aside(url), "Failed to install update");

    if (auto placed = platform::move_replace(paths.new_file, paths.exe); !placed)
        return put_back(paths, std::move(placed).error());
    log::info(kTarget, "Successfully updated and replaced executable. Restarting...");
    return UpdateOutcome{.kind = UpdateOutcome::Kind::Installed, .exe = paths.exe, .old_file = paths.old_file,
                         .new_file = paths.new_file, .move_error = {}, .restore_error = {}};
}

Result<UpdateOutcome> check_for_update(const App& app, Questions& questions) {
    auto offer = find_update(app);
    if (!offer) {
        remove_old_executable();
        return UpdateOutcome{};
    }
    if (!ask_for_update(*offer, questions))
        return UpdateOutcome{};
    return install_update(*offer);
}

Result<void> start_new_version(const fs::path& exe) {
    return platform::start_detached(exe, restart_arguments(exe));
}

void remove_old_executable() {
    log::info(kTarget, "Checking for old leftover vorlen executables");
    if (auto removed = remove_leftover(); !removed)
        log::warn(kTarget, "Failed to check or remove old vorlen exexcutable: {}", removed.error().message());
}

} // namespace vorlen
