// Checked reads out of parsed JSON, shared by the data layer's readers: one wording for a wrong
// type or an unknown name, wherever the value sits. Internal to src/data.
#pragma once

#include "data/json.h"
#include "utils/error.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorlen::detail {

/// Where a value sits in an error message: its path, or "the top level" for the empty path.
std::string where(std::string_view path);

/// The JSON type of a value as messages name it ("a string", "null", ...).
std::string_view type_name(const Json& value);

/// "invalid type at <where>: expected <expected>, found <type of value>".
std::unexpected<Error> wrong_type(const Json& value, std::string_view path,
                                  std::string_view expected);

[[nodiscard]] Result<bool> read_bool(const Json& value, std::string_view path);

/// The texts an enum is written as, in the order an error message lists them.
template <class Enum, std::size_t N>
using NameTable = std::array<std::pair<std::string_view, Enum>, N>;

template <class Enum, std::size_t N>
std::string_view name_of(const NameTable<Enum, N>& names, Enum value) {
    for (auto [name, candidate] : names) {
        if (candidate == value)
            return name;
    }
    return "";
}

template <class Enum, std::size_t N>
std::optional<Enum> parse_name(const NameTable<Enum, N>& names, std::string_view text) {
    for (auto [name, value] : names) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

/// A string that must be one of the table's names; any other text fails listing them all.
template <class Enum, std::size_t N>
[[nodiscard]] Result<Enum> read_enum(const Json& value, std::string_view path,
                                     const NameTable<Enum, N>& names) {
    if (!value.is_string())
        return wrong_type(value, path, "a string");
    const auto& text = value.get_ref<const std::string&>();
    if (auto parsed = parse_name(names, text))
        return *parsed;
    std::array<std::string, N> quoted;
    for (std::size_t i = 0; i < N; ++i)
        quoted[i] = fmt::format("`{}`", names[i].first);
    return fail(fmt::format("unknown variant `{}`, expected one of {} at {}", text,
                            fmt::join(quoted, ", "), where(path)));
}

} // namespace vorlen::detail
