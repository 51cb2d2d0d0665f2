// The user's settings: reading config.json strictly and writing it in member order.
#include "data/config.h"

#include "data/json_reader.h"

#include <fmt/format.h>

#include <limits>

namespace vorlen {

namespace {

using detail::NameTable;
using detail::read_bool;
using detail::read_enum;
using detail::wrong_type;

// read_config and to_json both go through this table, so a text renamed here changes what is
// written and also makes a config.json holding the old text fail to load.
constexpr NameTable<DarkMode, 3> kDarkModes = {{
    {"system", DarkMode::System},
    {"dark", DarkMode::Dark},
    {"light", DarkMode::Light},
}};

constexpr NameTable<UiMode, 3> kUiModes = {{
    {"chromium", UiMode::Chromium},
    {"browser", UiMode::Browser},
    {"none", UiMode::None},
}};

Result<std::uint16_t> read_port(const Json& value, std::string_view key) {
    constexpr auto kMax = std::numeric_limits<std::uint16_t>::max();
    // A number with a fraction part, such as 8080.0, is a float to the parser and is refused here,
    // even though its value is whole.
    if (!value.is_number_integer())
        return wrong_type(value, key, "an integer");
    // "-0" arrives as a signed zero and is still a fine port.
    bool in_range = value.is_number_unsigned() ? value.get<std::uint64_t>() <= kMax
                                               : value.get<std::int64_t>() == 0;
    // The range is checked at 64 bits before narrowing: 65536 would become 0 if it were cast
    // first, and -1 would become 65535.
    if (!in_range)
        return fail(fmt::format("invalid value at {}: {}, expected a port from 0 to {}", key,
                                value.dump(), kMax));
    // The signed zero let through above also reads as 0 here, so one conversion serves both kinds
    // of number.
    return static_cast<std::uint16_t>(value.get<std::uint64_t>());
}

} // namespace

std::string_view to_string(DarkMode mode) { return detail::name_of(kDarkModes, mode); }
std::string_view to_string(UiMode mode) { return detail::name_of(kUiModes, mode); }
std::optional<UiMode> parse_ui_mode(std::string_view text) {
    return detail::parse_name(kUiModes, text);
}

Result<Config> read_config(std::string_view text) {
    auto value = TRY(parse_json(text));
    if (!value.is_object())
        return wrong_type(value, "", "an object");
    // Starts with the defaults declared in Config, so a member absent from the text keeps its
    // default.
    Config config;
    // Every member is optional; the parser has already refused a key given twice.
    for (const auto& [key, member] : value.items()) {
        // A key that matches no branch is skipped without an error. A known key with a bad value
        // ends the whole read through TRY, so the caller gets no half-filled settings.
        if (key == "dark_mode")
            config.dark_mode = TRY(read_enum(member, key, kDarkModes));
        else if (key == "show_dev_mods")
            config.show_dev_mods = TRY(read_bool(member, key));
        else if (key == "port")
            config.port = TRY(read_port(member, key));
        else if (key == "check_for_updates")
            config.check_for_updates = TRY(read_bool(member, key));
        else if (key == "open_ui")
            config.open_ui = TRY(read_enum(member, key, kUiModes));
    }
    return config;
}

// Writes every member, defaults included, in the order Config declares them. A new setting needs a
// line here and a branch in read_config, or it is lost on the next save.
Json to_json(const Config& config) {
    Json json = Json::object();
    json["dark_mode"] = to_string(config.dark_mode);
    json["show_dev_mods"] = config.show_dev_mods;
    json["port"] = config.port;
    json["check_for_updates"] = config.check_for_updates;
    json["open_ui"] = to_string(config.open_ui);
    return json;
}

std::string write_config(const Config& config) { return dump_json(to_json(config)); }

} // namespace vorlen
