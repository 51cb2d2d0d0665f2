// The single-instance lock and port file beside data.json, held once per process.
#include "app/instance.h"

#include "utils/files.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

constexpr auto kPortWait = std::chrono::seconds(30);
constexpr auto kPortPoll = std::chrono::milliseconds(100);

// One per process: the lock says that this process is the data folder's instance.
struct Held {
    std::unique_ptr<platform::FileLock> lock;
    fs::path port_file;
};
std::mutex g_mutex;
std::optional<Held> g_held;

std::optional<std::uint16_t> read_port(const fs::path& port_file) {
    auto text = read_whole_file(port_file);
    if (!text)
        return std::nullopt;
    std::string_view digits = *text;
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r'))
        digits.remove_suffix(1);
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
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
            // A killed run's port file would send the next start to a port nobody serves.
            remove_quietly(port_file);
            std::lock_guard guard(g_mutex);
            g_held = Held{std::move(lock), port_file};
            return InstanceClaim{.held = true, .running_port = {}};
        }
        // Only the holder of the lock writes the port file, so the one found now is its own.
        if (auto port = read_port(port_file))
            return InstanceClaim{.held = false, .running_port = port};
        if (std::chrono::steady_clock::now() >= deadline)
            return InstanceClaim{};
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

void release_instance() {
    std::lock_guard guard(g_mutex);
    if (!g_held)
        return;
    // The port file goes first: while the lock is still held nobody else writes one.
    remove_quietly(g_held->port_file);
    g_held.reset();
}

} // namespace vorlen
