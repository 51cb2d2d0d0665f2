// Answers and request bodies that every module of endpoints shares.
#pragma once

#include "data/json.h"
#include "server/api.h"
#include "utils/error.h"

#include <string>
#include <string_view>

namespace vorlen {

ApiResponse json_answer(const Json& value);

/// The request's body as JSON: "Missing Request body" without one, "Failed to parse request
/// body: <why>" when it is no JSON.
[[nodiscard]] Result<Json> read_json_body(const ApiRequest& request);

/// The request's body as one JSON string.
[[nodiscard]] Result<std::string> read_string_body(const ApiRequest& request);

// Observable texts: keep word for word.
inline constexpr std::string_view kNoGame = "No game set up or selected";
inline constexpr std::string_view kPathInvalid = "Path is invalid or doesn't exist";

} // namespace vorlen
