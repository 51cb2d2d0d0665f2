// Asking the running vorlen over loopback HTTP, or this process's own app, the same way.
#include "server/instance_client.h"

#include "app/instance.h"
#include "data/json.h"

#include <fmt/format.h>
#include <httplib.h>

namespace vorlen {

namespace {

// Gives an in-process answer the shape call_running_instance yields, so callers can read status,
// outcome and error without knowing where the endpoint ran.
EndpointAnswer from_answer(ApiAnswer answer) {
    EndpointAnswer out;
    if (auto* failure = std::get_if<std::string>(&answer)) {
        // A handler's failure text counts as status 200 with error set, matching the {"error":
        // ...} case read over HTTP; body stays empty here.
        out.status = 200;
        out.error = *failure;
        return out;
    }
    auto& response = std::get<ApiResponse>(answer);
    out.status = response.status;
    if (response.outcome)
        out.outcome = std::string(outcome_name(*response.outcome));
    out.body = std::move(response.body);
    return out;
}

} // namespace

Result<EndpointAnswer> call_running_instance(std::uint16_t port, const std::string& secret,
                                             std::string_view endpoint, const std::optional<std::string>& body) {
    httplib::Client client("127.0.0.1", port);
    // An action such as a profile switch may download mods.
    client.set_read_timeout(3600, 0);
    httplib::Headers headers{{"Authorization", "Bearer " + secret}};
    const std::string path = "/api/" + std::string(endpoint);
    // The optional itself is tested, not its contents, so an empty string still makes a POST.
    auto result = body ? client.Post(path, headers, *body, "application/json") : client.Get(path, headers);
    // Only a failed exchange fails the Result; an HTTP status such as 404 comes back as an answer
    // with its error set.
    if (!result)
        return fail(fmt::format("Failed to reach the running vorlen on port {}: {}", port,
                                httplib::to_string(result.error())));
    EndpointAnswer answer;
    answer.status = result->status;
    if (result->has_header("X-Vorlen-Outcome"))
        answer.outcome = result->get_header_value("X-Vorlen-Outcome");
    answer.body = result->body;
    if (result->status == 200) {
        // Status 200 alone doesn't mean success. A body that isn't a JSON object with a string
        // "error" leaves error unset.
        if (auto json = parse_json(result->body); json && json->is_object() && json->contains("error") &&
                                                  (*json)["error"].is_string())
            answer.error = (*json)["error"].get<std::string>();
    } else if (result->status != 204) {
        answer.error = fmt::format("the running vorlen answered {}: {}", result->status, result->body);
    }
    return answer;
}

EndpointAnswer call_in_process(const std::shared_ptr<SharedApp>& app, std::string_view endpoint,
                               const std::optional<std::string>& body) {
    const ApiRequest request{.query = {}, .body = body};
    // Tried before locking, because these handlers take the lock themselves; an empty result falls
    // through to the locked path.
    if (auto unlocked = dispatch_without_lock(app, endpoint, request))
        return from_answer(std::move(*unlocked));
    // Must precede the lock: refresh_metadata takes it before calling first_metadata_done, so
    // waiting while holding it would block both.
    if (needs_metadata(endpoint))
        app->wait_for_first_metadata();
    auto guard = app->lock();
    return from_answer(dispatch(**guard, endpoint, request));
}

} // namespace vorlen
