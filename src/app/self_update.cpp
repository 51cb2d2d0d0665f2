// Offering a newer release and replacing the running executable with it.
#include "app/self_update.h"

#include "app/instance.h"
#include "app/update_key.h"
#include "app/update_signature.h"
#include "utils/download.h"
#include "utils/paths.h"
#include "utils/log.h"
#include "utils/platform/platform.h"
#include "utils/progress.h"
#include "utils/relative_path.h"
#include "utils/url.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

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

// Observable texts: keep word for word.
constexpr const char* kInstallFailed = "Failed to install update";
constexpr const char* kNotVerified = "The update could not be verified";

[[nodiscard]] Result<void> move_aside(const UpdatePaths& paths) {
    // Set before anything is moved: a replaced executable that cannot be started would leave
    // the user with no working program.
    TRY_CTX(platform::make_executable(paths.new_file), "Failed to make the new version executable");
    TRY_CTX(platform::move_replace(paths.exe, paths.old_file), "Failed to remove current version");
    return {};
}

// Steps that may fail without touching the running executable's name. The release is checked
// while it is still the .part, so a file that fails never becomes vorlen_new.
[[nodiscard]] Result<UpdatePaths> download_and_move_aside(const std::string& url, const UpdateOffer& offer,
                                                          const minisign::PublicKey& key) {
    auto paths = TRY_CTX(update_paths(), kInstallFailed);
    std::optional<Error> refusal; // shown as it stands
    auto downloaded = download_file(url, paths.new_file, [&](const fs::path& part) -> Result<void> {
        auto comment = verify_release(url, part, key);
        if (!comment) {
            refusal = Error(kNotVerified, comment.error());
            return std::unexpected(std::move(comment).error());
        }
        // Only a signature that is valid says anything about which release this is.
        if (auto bound = check_release_comment(*comment, offer.latest, program_version(), platform::os_name());
            !bound) {
            refusal = bound.error();
            return bound;
        }
        log::info(kTarget, "Update signature verified. Trusted comment: {}", *comment);
        return {};
    });
    if (refusal)
        return std::unexpected(std::move(*refusal));
    TRY_CTX(std::move(downloaded), kInstallFailed);
    TRY_CTX(move_aside(paths), kInstallFailed);
    return paths;
}

// Without a key nothing downloaded could be trusted to run, so the user gets the release to
// look at instead.
[[nodiscard]] Result<void> open_release_page(const std::string& url) {
    log::info(kTarget, "Opening the new version in the browser: '{}'", url);
    TRY_CTX(platform::open_url(url), fmt::format("Failed to open '{}' in the browser", url));
    return {};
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

std::string release_comment(const Version& version, std::string_view os) {
    return fmt::format("vorlen {} {}", version.to_string(), os);
}

Result<void> check_release_comment(std::string_view comment, const Version& offered, const Version& running,
                                   std::string_view os) {
    const std::string expected = release_comment(offered, os);
    // Compared as text: "exactly" leaves no room for another spelling of the same version.
    // Observable text: keep word for word.
    if (comment != expected)
        return fail(fmt::format("The update's signature is for '{}', not for {}", comment, expected));
    // The offer itself is only made for a newer version; this holds should that ever change.
    if (!(offered > running))
        return fail(fmt::format("The update's signature is for '{}', not for a version newer than vorlen {}",
                                comment, running.to_string()));
    return {};
}

std::vector<std::string> libraries_missing_from(const fs::path& folder, std::string_view listed) {
    std::vector<std::string> missing;
    std::size_t at = 0;
    while (at < listed.size()) {
        const std::size_t start = listed.find_first_not_of(" \t\r\n", at);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = std::min(listed.find_first_of(" \t\r\n", start), listed.size());
        const std::string name(listed.substr(start, end - start));
        at = end;
        std::error_code ec;
        // A name that is no plain file name can never lie beside the executable.
        if (!is_plain_name(name) || !fs::is_regular_file(folder / path_from_utf8(name), ec))
            missing.push_back(name);
    }
    return missing;
}

std::optional<UpdateOffer> find_update(const App& app) {
    if (!app.metadata || !(app.metadata->version > program_version()))
        return std::nullopt;
    log::info(kTarget, "Update available. Installed version: {}. Latest version: {}",
              program_version().to_string(), app.metadata->version.to_string());
    UpdateOffer offer{app.metadata->version, app.metadata->downloads, {}};
    const auto libraries = offer.downloads.find(fmt::format("{}-libraries", platform::os_name()));
    auto exe = platform::current_executable();
    if (libraries != offer.downloads.end() && exe) {
        offer.missing_libraries = libraries_missing_from(exe->parent_path(), libraries->second);
        if (!offer.missing_libraries.empty())
            log::info(kTarget, "The new version needs libraries that are not beside this one: {}",
                      fmt::join(offer.missing_libraries, ", "));
    }
    return offer;
}

bool ask_for_update(const UpdateOffer& offer, Questions& questions) {
    if (!kSelfUpdate) {
        // Observable text: keep word for word.
        questions.tell({.title = "Update available",
                        .text = fmt::format("A new version of vorlen is available:\n\nInstalled version: "
                                            "{}\nLatest version:    {}\n\nThis vorlen was installed by "
                                            "your package manager, which also updates it.",
                                            program_version().to_string(), offer.latest.to_string()),
                        .icon = platform::Icon::Info});
        return false;
    }
    // A key that does not read refuses the update later; only a build without any key is
    // offered the browser.
    auto key = update_public_key();
    const bool without_key = key && !*key;

    // Observable texts (the questions, the errors): keep word for word.
    const std::string text = fmt::format("A new version of vorlen is available:\n\nInstalled version: {}\n"
                                         "Latest version:    {}\n\n",
                                         program_version().to_string(), offer.latest.to_string());
    if (!offer.missing_libraries.empty())
        return questions.ask_yes_no(
            {"Update available",
             text + fmt::format("It needs libraries that are not beside this vorlen ({}), so it cannot replace "
                                "the executable alone. Do you want to open its download page?",
                                fmt::join(offer.missing_libraries, ", ")),
             platform::Icon::Question, platform::Answer::No});
    return questions.ask_yes_no(
        {"Update available",
         text + (without_key ? "This build cannot verify updates. Do you want to open the new version in "
                               "your browser?"
                             : "Do you want to update?"),
         platform::Icon::Question, platform::Answer::No});
}

Result<UpdateOutcome> install_update(const UpdateOffer& offer) {
    const std::string os(platform::os_name());
    const auto entry = offer.downloads.find(os);
    if (entry == offer.downloads.end())
        return fail(fmt::format("No update url for OS: '{}'", os));
    const std::string& url = entry->second;
    if (!offer.missing_libraries.empty()) {
        const auto page = offer.downloads.find(os + "-page");
        const std::string& address = page == offer.downloads.end() ? url : page->second;
        TRY_CTX(require_https(address), kInstallFailed);
        TRY(open_release_page(address));
        return UpdateOutcome{};
    }
    TRY_CTX(require_https(url), kInstallFailed);
    auto key = update_public_key();
    if (!key)
        return fail(kNotVerified, std::move(key).error());
    if (!*key) {
        TRY(open_release_page(url));
        return UpdateOutcome{};
    }
    ProgressScope progress(fmt::format("Updating vorlen to {}", offer.latest.to_string()));
    auto paths = TRY(download_and_move_aside(url, offer, **key));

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
    // The new process must find the data folder free, or it would hand over to this one.
    release_instance();
    return platform::start_detached(exe, restart_arguments(exe));
}

void remove_old_executable() {
    log::info(kTarget, "Checking for old leftover vorlen executables");
    if (auto removed = remove_leftover(); !removed)
        log::warn(kTarget, "Failed to check or remove old vorlen exexcutable: {}", removed.error().message());
}

} // namespace vorlen
