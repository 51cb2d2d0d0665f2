// config.json: read once at start, written whole through a temporary file.
#include "app/config_file.h"

#include "app/file_text.h"
#include "utils/dialogs.h"
#include "utils/fatal.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"

#include <fmt/format.h>

#include <filesystem>
#include <random>
#include <system_error>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "config.json";
constexpr std::string_view kTempPrefix = "config.json.tmp-";

fs::path config_dir() {
    auto dir = app_dir(FolderKind::Config);
    if (!dir)
        exit_on_failure("Startup error: Failed to get config directory", dir.error());
    return *dir;
}

// A save that was killed leaves its temporary file behind; it never holds anything we need.
void remove_stray_temporaries(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = path_to_utf8(entry.path().filename());
        if (!name.starts_with(kTempPrefix) || !entry.is_regular_file(ec))
            continue;
        if (auto removed = platform::delete_file(entry.path()); !removed)
            log::warn(log::Target::App, "Failed to remove stray file '{}': {}",
                      path_to_utf8(entry.path()), removed.error().to_string());
    }
}

Result<Config> read_config_file(const fs::path& path) {
    auto text = TRY_CTX(detail::read_text_file(path), "Failed to open config file");
    return TRY_CTX(read_config(text), "Failed to deserialize config file");
}

fs::path temporary_path(const fs::path& dir) {
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    return dir / fmt::format("{}{:016x}", kTempPrefix, random());
}

Result<void> write_config_file(const fs::path& path, const Config& config) {
    const fs::path temporary = temporary_path(path.parent_path());
    TRY_CTX(detail::create_empty_file(temporary), "Failed to create config file");
    auto drop_temporary = [&] { (void)platform::delete_file(temporary); };
    if (auto written = platform::write_file_durable(temporary, write_config(config)); !written) {
        drop_temporary();
        return std::unexpected(written.error().context("Failed to serialize config file"));
    }
    if (auto moved = platform::move_replace(temporary, path); !moved) {
        drop_temporary();
        return std::unexpected(moved.error().context("Failed to create config file"));
    }
    return {};
}

} // namespace

Config load_config() {
    const fs::path dir = config_dir();
    remove_stray_temporaries(dir);
    const fs::path path = dir / kFileName;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return {};
    auto config = read_config_file(path);
    if (!config) {
        show_error(fmt::format("Failed to load config file: {}", config.error().to_string()));
        return {};
    }
    return *config;
}

void save_config(const Config& config) {
    const fs::path path = config_dir() / kFileName;
    if (auto saved = write_config_file(path, config); !saved)
        show_error(fmt::format("Failed to save config file: {}", saved.error().to_string()));
}

} // namespace vorlen
