// Telling whether BepInEx ran: the API's mod_loader_status.
#pragma once

#include "app/app.h"
#include "data/json.h"

#include <chrono>
#include <filesystem>
#include <optional>

namespace vorlen {

/// What the mod loader's status needs from the state, copied under the application lock so that
/// the log can be read without it (a huge log never holds up other requests).
struct LoaderStatusQuery {
    std::optional<std::filesystem::path> folder; // the selected game's, when absolute
    std::optional<std::chrono::system_clock::time_point> launched;
};
LoaderStatusQuery loader_status_query(const App& app);

/// `{"log_exists", "log_modified", "ran_since_launch", "plugins": [{"name", "version"}], "errors",
/// "log_error"}` for the selected game, from BepInEx's log; ran_since_launch is null until a
/// launch in this run; log_error is null, or why the log could not be read (it is then not shown).
Json mod_loader_status_view(const LoaderStatusQuery& query);
Json mod_loader_status_view(const App& app);

} // namespace vorlen
