// Answers and request bodies that every module of endpoints shares.
#include "server/answers.h"

#include <fmt/format.h>

namespace vorlen {

// Wraps a JSON value in a 200 answer and reads request bodies back, the string reader passing on
// the JSON reader's failures unchanged.
ApiResponse json_answer(const Json& value) {
    return ApiResponse{.status = 200, .content_type = "application/json", .body = dump_json(value)};
}

Result<Json> read_json_body(const ApiRequest& request) {
    // Only an absent body stops here; an empty one goes on to the parser.
    if (!request.body)
        return fail("Missing Request body");
    return TRY_CTX(parse_json(*request.body), "Failed to parse request body");
}

Result<std::string> read_string_body(const ApiRequest& request) {
    auto value = TRY(read_json_body(request));
    // A body of 42 is valid JSON but is refused here.
    if (!value.is_string())
        return fail(fmt::format("Failed to parse request body: expected a JSON string, found {}", value.type_name()));
    return value.get<std::string>();
}

} // namespace vorlen
