// The single-instance lock, port file and API secret beside data.json, held once per process.
#include "app/instance.h"

#include "utils/files.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/secret.h"
#include "utils/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

// Long enough for an instance that is just starting; a port file that stays unreadable longer is
// damaged, and waiting would only keep the user from hearing so.
constexpr auto kPortWait = std::chrono::seconds(3);
constexpr std::string_view kSecretName = "vorlen.token";
constexpr std::string_view kOpenPageName = "vorlen-open.html";
constexpr auto kPortPoll = std::chrono::milliseconds(100);

// One per process: the lock says that this process is the data folder's instance.
struct Held {
    std::unique_ptr<platform::FileLock> lock;
    fs::path port_file;
};
std::mutex g_mutex;
std::optional<Held> g_held;
// Published with or without the lock: a data folder that cannot hold the lock may still have a
// page to open. The data folder names where the open pages are.
struct Published {
    fs::path secret_file;
    fs::path data_dir;
};
std::optional<Published> g_published;

// The port and secret files hold one short line each.
constexpr std::uint64_t kSmallFileLimit = 4096;

// The port, or why the file holds none.
std::expected<std::uint16_t, std::string> read_port(const fs::path& port_file) {
    auto text = read_plain_file(port_file, kSmallFileLimit);
    if (!text) {
        std::error_code ec;
        if (!fs::exists(port_file, ec))
            return std::unexpected(fmt::format("its port file '{}' is missing", path_to_utf8(port_file)));
        return std::unexpected(fmt::format("its port file '{}' cannot be read: {}", path_to_utf8(port_file),
                                           text.error().to_string()));
    }
    std::string_view digits = *text;
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r'))
        digits.remove_suffix(1);
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535)
        return std::unexpected(fmt::format("its port file '{}' holds no port", path_to_utf8(port_file)));
    return static_cast<std::uint16_t>(value);
}

// The folders the secret may be kept in, the preferred one first.
std::vector<fs::path> secret_folders(const fs::path& data_dir) {
    std::vector<fs::path> folders{data_dir};
    if (auto runtime = platform::runtime_folder())
        folders.push_back(*runtime / "vorlen");
    return folders;
}

// Private from its first byte, and never half written where a reader looks.
[[nodiscard]] Result<void> write_private_replacing(const fs::path& target, std::string_view bytes) {
    const std::string suffix = TRY(new_secret()).substr(0, 8);
    fs::path temporary = target;
    temporary += ".tmp-" + suffix;
    TRY(platform::write_private_file(temporary, bytes));
    if (auto moved = platform::move_replace(temporary, target); !moved) {
        remove_quietly(temporary);
        return std::unexpected(moved.error());
    }
    return {};
}

bool is_secret(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

std::string html_escape(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

} // namespace

Result<InstanceClaim> claim_instance(const fs::path& data_dir) {
    const fs::path lock_file = data_dir / "vorlen.lock";
    const fs::path port_file = data_dir / "vorlen.port";
    const auto deadline = std::chrono::steady_clock::now() + kPortWait;
    while (true) {
        auto lock = TRY_CTX(platform::try_lock_file(lock_file),
                            fmt::format("Failed to lock '{}'", path_to_utf8(lock_file)));
        if (lock) {
            // A killed run's port file would send the next start to a port nobody serves, and
            // its secret and open page would only lie about.
            remove_quietly(port_file);
            for (const auto& folder : secret_folders(data_dir))
                remove_quietly(folder / kSecretName);
            remove_open_pages(data_dir);
            std::lock_guard guard(g_mutex);
            g_held = Held{std::move(lock), port_file};
            return InstanceClaim{.held = true, .running_port = {}};
        }
        // Only the holder of the lock writes the port file, so the one found now is its own.
        auto port = read_port(port_file);
        if (port)
            return InstanceClaim{.held = false, .running_port = *port, .port_problem = {}};
        if (std::chrono::steady_clock::now() >= deadline)
            return InstanceClaim{.held = false, .running_port = {}, .port_problem = port.error()};
        std::this_thread::sleep_for(kPortPoll);
    }
}

Result<void> publish_port(std::uint16_t port) {
    std::lock_guard guard(g_mutex);
    if (!g_held)
        return {};
    // Renamed into place, so a second start never reads half a number.
    fs::path temporary = g_held->port_file;
    temporary += ".tmp";
    TRY(platform::write_file_durable(temporary, fmt::format("{}\n", port)));
    if (auto moved = platform::move_replace(temporary, g_held->port_file); !moved) {
        remove_quietly(temporary);
        return std::unexpected(moved.error());
    }
    return {};
}

Result<fs::path> publish_secret(const fs::path& data_dir, std::string_view secret) {
    const std::string text = fmt::format("{}\n", secret);
    std::optional<Error> first_failure;
    for (const auto& folder : secret_folders(data_dir)) {
        const fs::path file = folder / kSecretName;
        auto written = [&]() -> Result<void> {
            if (folder != data_dir) {
                TRY(make_directories(folder));
                std::error_code ec;
                fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
            }
            return write_private_replacing(file, text);
        }();
        if (!written) {
            if (!first_failure)
                first_failure = Error(fmt::format("Failed to write '{}'", path_to_utf8(file)), written.error());
            continue;
        }
        std::lock_guard guard(g_mutex);
        g_published = Published{file, data_dir};
        return file;
    }
    return std::unexpected(*first_failure);
}

Result<RunningSecret> read_running_secret(const fs::path& data_dir) {
    std::optional<Error> first_failure;
    for (const auto& folder : secret_folders(data_dir)) {
        const fs::path file = folder / kSecretName;
        auto text = read_plain_file(file, kSmallFileLimit);
        if (!text) {
            if (!first_failure)
                first_failure = Error(fmt::format("Failed to read '{}'", path_to_utf8(file)), text.error());
            continue;
        }
        std::string_view secret = *text;
        if (secret.ends_with('\n'))
            secret.remove_suffix(1);
        if (!is_secret(secret))
            return fail(fmt::format("'{}' holds no secret", path_to_utf8(file)));
        return RunningSecret{.secret = std::string(secret), .folder = folder};
    }
    return std::unexpected(*first_failure);
}

Result<fs::path> write_open_page(const fs::path& folder, std::string_view url) {
    const std::string address = html_escape(url);
    // Both ways of forwarding: a browser with scripts off still follows the refresh.
    const std::string page = fmt::format(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"refresh\" content=\"0;url={0}\"><title>vorlen</title>"
        "<script>location.replace(\"{0}\")</script></head>"
        "<body><p><a href=\"{0}\">Open vorlen</a></p></body></html>\n",
        address);
    const fs::path file = folder / kOpenPageName;
    TRY_CTX(write_private_replacing(file, page), fmt::format("Failed to write '{}'", path_to_utf8(file)));
    return file;
}

void remove_open_pages(const fs::path& data_dir) {
    for (const auto& folder : secret_folders(data_dir))
        remove_quietly(folder / kOpenPageName);
    if (auto home = platform::home_folder())
        remove_quietly(*home / kOpenPageName);
}

std::string file_url(const fs::path& path) {
    const std::string text = generic_utf8(path);
    std::string url = text.starts_with('/') ? "file://" : "file:///";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The colon of a drive ("C:/...") stays as it is; any other is escaped.
        const bool drive = c == ':' && i == 1 && !text.starts_with('/');
        const bool plain = is_alnum(static_cast<char>(c)) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || drive;
        url += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    return url;
}

void release_instance() {
    std::lock_guard guard(g_mutex);
    if (g_published) {
        remove_quietly(g_published->secret_file);
        remove_open_pages(g_published->data_dir);
        g_published.reset();
    }
    if (!g_held)
        return;
    // The port file goes first: while the lock is still held nobody else writes one.
    remove_quietly(g_held->port_file);
    g_held.reset();
}

} // namespace vorlen
