// Showing the front end: a Chromium-family app window, the default browser, or nothing.
#include "main/window.h"

#include "app/instance.h"
#include "utils/dialogs.h"
#include "utils/fatal.h"
#include "utils/files.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

// Observable texts in this file (contexts, questions, errors): keep word for word.
constexpr std::string_view kLauncherContext = "Startup Error on WindowLauncher::run";
constexpr std::string_view kChromeDownloadPage = "https://www.google.com/chrome/";

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status))
        return false;
    constexpr auto exec_bits = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return (status.permissions() & exec_bits) != fs::perms::none;
}

// The override is honoured strictly: a typo there must not silently start some other browser.
[[nodiscard]] Result<std::optional<fs::path>> find_chromium() {
    if (auto chosen = platform::env("VORLEN_BROWSER"); chosen && !chosen->empty()) {
        const fs::path path = path_from_utf8(*chosen);
        if (!is_executable_file(path))
            return fail(fmt::format("VORLEN_BROWSER does not name an executable file: '{}'", *chosen));
        return path;
    }
    for (const auto& candidate : platform::chromium_candidates()) {
        if (is_executable_file(candidate))
            return candidate;
    }
    return std::optional<fs::path>();
}

// A profile of its own per run, so nothing the page stored survives it and a browser the user
// already has open does not swallow our window into its own session.
[[nodiscard]] Result<fs::path> create_profile_dir() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return fail_os("Failed to find the temporary folder", ec);
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path dir = base / fmt::format("vorlen-profile-{:016x}", random());
        if (fs::create_directory(dir, ec)) {
            // The profile holds the page's storage and cookies: private, as mkdtemp makes it.
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
            return dir;
        }
        if (ec)
            return fail_os(fmt::format("Failed to create browser profile folder '{}'", path_to_utf8(dir)), ec);
    }
    return fail("Failed to create browser profile folder: no free name");
}

void remove_profile_dir(const fs::path& dir) {
    if (auto removed = remove_path(dir); !removed)
        log::warn(log::Target::Vorlen, "Failed to remove browser profile folder '{}': {}", path_to_utf8(dir),
                  removed.error().to_string());
}

std::vector<std::string> chromium_arguments(const fs::path& browser, const std::string& url,
                                            const fs::path& profile) {
    std::vector<std::string> args = {
        path_to_utf8(browser),
        "--app=" + url,
        "--window-size=1200,720",
        "--user-data-dir=" + path_to_utf8(profile),
        "--no-first-run",
        "--no-default-browser-check",
    };
    // Chromium refuses to start as root with its sandbox on.
    if (platform::is_root())
        args.emplace_back("--no-sandbox");
    return args;
}

// The file that forwards a browser to the page signed in, where `sandboxed` browsers can read it
// too: they see only the non-hidden part of the home.
[[nodiscard]] Result<fs::path> open_page_file(const PageAddress& page, bool sandboxed) {
    fs::path folder = page.folder;
    if (sandboxed) {
        if (auto home = platform::home_folder())
            folder = *home;
    }
    return write_open_page(folder, fmt::format("http://127.0.0.1:{}/?token={}", page.port, page.secret));
}

void open_default_browser(const PageAddress& page) {
    auto file = open_page_file(page, platform::browser_sandboxed(std::nullopt));
    if (!file) {
        show_error("Failed to launch browser: " + file.error().to_string());
        return;
    }
    auto opened = platform::open_local_page(*file, file_url(*file));
    if (!opened)
        show_error("Failed to launch browser: " + opened.error().to_string());
}

[[noreturn]] void report_chrome_missing() {
    const bool download = ask_yes_no(
        "Chrome not found",
        "No Chrome/Chromium installation was found. Would you like to download and install it now?",
        Icon::Question, Answer::Yes);
    if (download) {
        if (auto opened = platform::open_url(std::string(kChromeDownloadPage)); !opened)
            log::error(log::Target::Vorlen, "Failed to open the download page: {}",
                       opened.error().to_string());
    }
    exit_on_failure(kLauncherContext, Error("Chrome not found!"));
}

void run_chromium(const fs::path& browser, const PageAddress& page) {
    auto file = open_page_file(page, platform::browser_sandboxed(browser));
    if (!file)
        exit_on_failure(kLauncherContext, file.error());
    auto profile = create_profile_dir();
    if (!profile)
        exit_on_failure(kLauncherContext, profile.error());

    auto process = platform::start_process(browser, chromium_arguments(browser, file_url(*file), *profile));
    if (!process) {
        remove_profile_dir(*profile);
        exit_on_failure(kLauncherContext, process.error());
    }
    (*process)->wait();
    remove_profile_dir(*profile);
}

} // namespace

FrontEnd open_front_end(UiMode mode, const PageAddress& page) {
    switch (mode) {
    case UiMode::None:
        if (auto file = open_page_file(page, false))
            log::info(log::Target::Vorlen, "To see the page, open {} in a browser", file_url(*file));
        else
            log::error(log::Target::Vorlen, "{}", file.error().to_string());
        return FrontEnd::Detached;
    case UiMode::Browser:
        open_default_browser(page);
        return FrontEnd::Detached;
    case UiMode::Chromium:
        break;
    }

    auto browser = find_chromium();
    if (!browser)
        exit_on_failure(kLauncherContext, browser.error());
    if (*browser) {
        run_chromium(**browser, page);
        return FrontEnd::WindowClosed;
    }
    // Windows always has Edge, so a miss there is worth the question; on Linux desktops the
    // default browser is the normal way to show a local page.
    if (platform::os() == platform::Os::Windows)
        report_chrome_missing();
    log::warn(log::Target::Vorlen, "No Chromium-family browser found; opening the default browser instead");
    open_default_browser(page);
    return FrontEnd::Detached;
}

} // namespace vorlen
