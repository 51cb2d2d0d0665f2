#include "data/config.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <limits>
#include <utility>

namespace vorlen {

namespace {

template <class Enum>
using Names = std::array<std::pair<std::string_view, Enum>, 3>;

constexpr Names<DarkMode> kDarkModes = {{
    {"system", DarkMode::System},
    {"dark", DarkMode::Dark},
    {"light", DarkMode::Light},
}};

constexpr Names<UiMode> kUiModes = {{
    {"chromium", UiMode::Chromium},
    {"browser", UiMode::Browser},
    {"none", UiMode::None},
}};

template <class Enum>
std::string_view name_of(const Names<Enum>& names, Enum value) {
    for (auto [name, candidate] : names) {
        if (candidate == value)
            return name;
    }
    return "";
}

template <class Enum>
std::optional<Enum> parse_name(const Names<Enum>& names, std::string_view text) {
    for (auto [name, value] : names) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

std::string_view type_name(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "an integer";
    case Json::value_t::number_float:
        return "a floating-point number";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::object:
        return "an object";
    default:
        return "an unsupported value";
    }
}

std::unexpected<Error> wrong_type(const Json& value, std::string_view key,
                                  std::string_view expected) {
    return fail(fmt::format("invalid type at {}: expected {}, found {}", key, expected,
                            type_name(value)));
}

Result<bool> read_bool(const Json& value, std::string_view key) {
    if (!value.is_boolean())
        return wrong_type(value, key, "a boolean");
    return value.get<bool>();
}

template <class Enum>
Result<Enum> read_enum(const Json& value, std::string_view key, const Names<Enum>& names) {
    if (!value.is_string())
        return wrong_type(value, key, "a string");
    const auto& text = value.get_ref<const std::string&>();
    if (auto parsed = parse_name(names, text))
        return *parsed;
    std::array<std::string, 3> quoted;
    for (std::size_t i = 0; i < names.size(); ++i)
        quoted[i] = fmt::format("`{}`", names[i].first);
    return fail(fmt::format("unknown variant `{}`, expected one of {} at {}", text,
                            fmt::join(quoted, ", "), key));
}

Result<std::uint16_t> read_port(const Json& value, std::string_view key) {
    constexpr auto kMax = std::numeric_limits<std::uint16_t>::max();
    if (!value.is_number_integer())
        return wrong_type(value, key, "an integer");
    // "-0" arrives as a signed zero and is still a fine port.
    bool in_range = value.is_number_unsigned() ? value.get<std::uint64_t>() <= kMax
                                               : value.get<std::int64_t>() == 0;
    if (!in_range)
        return fail(fmt::format("invalid value at {}: {}, expected a port from 0 to {}", key,
                                value.dump(), kMax));
    return static_cast<std::uint16_t>(value.get<std::uint64_t>());
}

} // namespace

std::string_view to_string(DarkMode mode) { return name_of(kDarkModes, mode); }
std::string_view to_string(UiMode mode) { return name_of(kUiModes, mode); }
std::optional<UiMode> parse_ui_mode(std::string_view text) { return parse_name(kUiModes, text); }

Result<Config> read_config(std::string_view text) {
    auto value = TRY(parse_json(text));
    if (!value.is_object())
        return fail(fmt::format("invalid type at the top level: expected an object, found {}",
                                type_name(value)));
    Config config;
    // Every member is optional; the parser has already refused a key given twice.
    for (const auto& [key, member] : value.items()) {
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
