// config.json: read once at start, written whole through a temporary file.
#include "app/config_file.h"

#include "utils/files.h"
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
    auto text = TRY_CTX(read_whole_file(path), "Failed to open config file");
    return TRY_CTX(read_config(text), "Failed to deserialize config file");
}

fs::path temporary_path(const fs::path& dir) {
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    return dir / fmt::format("{}{:016x}", kTempPrefix, random());
}

// A linked config.json (a dotfile manager's) is written where the link points, so it stays a link.
Result<void> write_config_file(const fs::path& link, const Config& config) {
    const fs::path path = link_target(link);
    // The folder was made at start; one removed since is made again, as each save once did.
    TRY_CTX(make_directories(path.parent_path()), "Failed to create config file");
    const fs::path temporary = temporary_path(path.parent_path());
    TRY_CTX(create_empty_file(temporary), "Failed to create config file");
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

Result<Config> load_config(const fs::path& config_dir) {
    remove_stray_temporaries(config_dir);
    const fs::path path = config_dir / kFileName;
    if (const fs::path target = link_target(path); target != path)
        remove_stray_temporaries(target.parent_path());
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return Config{};
    // Observable text: keep word for word.
    return TRY_CTX(read_config_file(path), "Failed to load config file");
}

UiMode configured_ui_mode(const fs::path& config_dir) {
    auto config = read_config_file(config_dir / kFileName);
    return config ? config->open_ui : Config{}.open_ui;
}

Result<void> save_config(const fs::path& config_dir, const Config& config) {
    // Observable text: keep word for word.
    TRY_CTX(write_config_file(config_dir / kFileName, config), "Failed to save config file");
    return {};
}

} // namespace vorlen
