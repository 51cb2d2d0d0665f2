// Strict JSON reading for records: duplicate keys are errors, errors say what and where.
#pragma once

#include "utils/error.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vorlen {

/// Member order is kept, so records are written in table order.
using Json = nlohmann::ordered_json;

/// Parses exactly one JSON value (whitespace around it allowed). A key given twice in one object
/// fails naming the key; syntax errors name the byte offset.
[[nodiscard]] Result<Json> parse_json(std::string_view text);

/// Adds a member without searching the object for `key` first, which keeps building a large
/// object linear (an ordered object finds a key from its start). `key` must not be there yet.
Json& append_member(Json& object, std::string key, Json value = nullptr);

/// Compact text (no whitespace between tokens); invalid UTF-8 in strings becomes U+FFFD.
std::string dump_json(const Json& value);

} // namespace vorlen
