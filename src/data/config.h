// The user's settings (config.json) and their JSON form.
#pragma once

#include "data/json.h"
#include "utils/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

enum class DarkMode { System, Dark, Light };
enum class UiMode { Chromium, Browser, None };

std::string_view to_string(DarkMode mode);
std::string_view to_string(UiMode mode);
/// Exactly "chromium", "browser" or "none".
std::optional<UiMode> parse_ui_mode(std::string_view text);

struct Config {
    DarkMode dark_mode = DarkMode::System;
    bool show_dev_mods = false;
    std::uint16_t port = 0;
    bool check_for_updates = true;
    UiMode open_ui = UiMode::Chromium;
};

/// One JSON object; every member optional with its default, unknown members skipped, a
/// duplicate, a wrong type (null included), a port outside 0..65535 or an unknown enum text an
/// error, only whitespace after the object.
[[nodiscard]] Result<Config> read_config(std::string_view text);

Json to_json(const Config& config);
/// Compact text in member order.
std::string write_config(const Config& config);

} // namespace vorlen
