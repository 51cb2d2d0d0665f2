// vorlen --launch: the same endpoints as the page, in a running instance or in this process.
#include "main/launch_command.h"

#include "app/profiles.h"
#include "data/json.h"
#include "main/startup.h"
#include "server/instance_client.h"
#include "utils/dialogs.h"
#include "utils/log.h"
#include "utils/platform/platform.h"
#include "utils/text.h"

#include <fmt/format.h>

#include <functional>

namespace vorlen {

namespace {

using Call = std::function<Result<EndpointAnswer>(std::string_view endpoint, const std::optional<std::string>& body)>;

// Standard error and the log; a Windows program started from no console shows a box instead.
int refuse(const std::string& message) {
    log::error(log::Target::Vorlen, "{}", message);
    if (!platform::attach_console())
        show_error(message);
    return 1;
}

// The stored name in its own letter case, when the game has that profile.
Result<std::optional<std::string>> profile_named(const Call& call, const std::string& name) {
    auto answer = TRY(call("profiles", std::nullopt));
    if (answer.error)
        return fail(*answer.error);
    auto json = TRY(parse_json(answer.body));
    if (!json.is_object() || !json.contains("profiles") || !json["profiles"].is_array())
        return fail("the profiles could not be read");
    for (const Json& profile : json["profiles"]) {
        if (profile.is_object() && profile.contains("name") && profile["name"].is_string() &&
            equals_ignoring_case(profile["name"].get<std::string>(), name))
            return std::optional(profile["name"].get<std::string>());
    }
    return std::optional<std::string>();
}

// An action answers 204 and says in X-Vorlen-Outcome whether it happened; its box says why not.
bool done(const EndpointAnswer& answer) { return answer.status == 204 && answer.outcome.value_or("done") == "done"; }

// Observable texts: keep word for word.
int launch(const Call& call, const CommandLine& line) {
    if (line.profile) {
        auto name = profile_named(call, *line.profile);
        if (!name)
            return refuse(fmt::format("Failed to switch to the profile '{}': {}", *line.profile, name.error().to_string()));
        if (!*name)
            return refuse(fmt::format("There is no profile '{}'", *line.profile));
        auto switched = call("switch_profile", dump_json(Json(**name)));
        if (!switched)
            return refuse(switched.error().to_string());
        if (!done(*switched))
            return refuse(fmt::format("Did not switch to the profile '{}', so the game was not launched",
                                      **name));
        log::info(log::Target::Vorlen, "Switched to the profile '{}'", **name);
    }
    auto launched = call("launch_game", std::string());
    if (!launched)
        return refuse(launched.error().to_string());
    if (!done(*launched))
        return refuse("The game was not launched");
    log::info(log::Target::Vorlen, "Launched the game");
    return 0;
}

} // namespace

int launch_through_running(std::uint16_t port, const std::string& secret, const CommandLine& line) {
    log::info(log::Target::Vorlen, "vorlen is already running for this data folder; asking it to launch the game");
    return launch(
        [&](std::string_view endpoint, const std::optional<std::string>& body) {
            return call_running_instance(port, secret, endpoint, body);
        },
        line);
}

int launch_here(const CommandLine& line) {
    auto started = start_app(line.ui);
    if (!started)
        return refuse(started.error().to_string());
    AppHandle app = std::move(*started);
    // The stored metadata serves: a launch from a shortcut does not wait for the network, nor
    // ask about an update.
    app->first_metadata_done();
    const int code = launch(
        [&](std::string_view endpoint, const std::optional<std::string>& body) -> Result<EndpointAnswer> {
            return call_in_process(app, endpoint, body);
        },
        line);
    app.reset();
    SharedApp::wait_until_all_released();
    return code;
}

} // namespace vorlen
