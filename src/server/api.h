// The API dispatcher: endpoint table, answers, and which endpoints save the state.
#pragma once

#include "app/app.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorlen {

struct ApiRequest {
    std::string query;               // raw text after the first '?'
    std::optional<std::string> body; // empty when no body can be taken
};

struct ApiResponse {
    int status = 200;
    std::string content_type; // empty: none set
    std::string body;
};

/// Either a complete response or a failure message for {"error": ...}.
using ApiAnswer = std::variant<ApiResponse, std::string>;

/// Runs the endpoint named by `endpoint` (the path after "/api/"), with the app locked.
ApiAnswer dispatch(App& app, std::string_view endpoint, const ApiRequest& request);

} // namespace vorlen
