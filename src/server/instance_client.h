// Asking the vorlen that runs for this data folder to do something, over loopback HTTP.
#pragma once

#include "server/api.h"
#include "utils/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

/// What an endpoint answered, wherever it ran.
struct EndpointAnswer {
    int status = 0;
    std::optional<std::string> outcome; // X-Vorlen-Outcome
    std::string body;
    std::optional<std::string> error; // an {"error": ...} answer's text
};

/// Calls `endpoint` (the path after "/api/") of the instance on 127.0.0.1:`port`, which has
/// answered as vorlen with `secret` already. A GET without `body`, else a POST.
[[nodiscard]] Result<EndpointAnswer> call_running_instance(std::uint16_t port, const std::string& secret,
                                                           std::string_view endpoint,
                                                           const std::optional<std::string>& body);

/// Calls `endpoint` of this process's own app, as the server would.
EndpointAnswer call_in_process(const std::shared_ptr<SharedApp>& app, std::string_view endpoint,
                               const std::optional<std::string>& body);

} // namespace vorlen
