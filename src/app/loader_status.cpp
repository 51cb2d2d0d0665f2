// Whether BepInEx ran, and what it loaded, from its log.
#include "app/loader_status.h"

#include "data/bepinex_log.h"
#include "data/game_setup.h"
#include "utils/log.h"

namespace vorlen {

// Turns BepInEx's latest log into the JSON status in two steps: the query copies the folder and
// launch time out of the application state, then the view works from that copy alone. The view
// fills in defaults first and overwrites them as it learns more, so each early return still
// carries every key.
LoaderStatusQuery loader_status_query(const App& app) {
    LoaderStatusQuery query{.folder = std::nullopt, .launched = app.launched};
    const SetupGame* game = app.selected_game();
    // A relative path stored long ago is never looked up in our working folder.
    if (game && install_dir(*game).is_absolute())
        query.folder = install_dir(*game);
    return query;
}

Json mod_loader_status_view(const LoaderStatusQuery& query) {
    Json view = Json::object();
    view["log_exists"] = false;
    view["log_modified"] = nullptr;
    // After a launch this starts as false, so a missing or unreadable log reads as "did not run";
    // null means there is no launch to compare with.
    view["ran_since_launch"] = query.launched ? Json(false) : Json(nullptr);
    view["plugins"] = Json::array();
    view["errors"] = 0;
    view["log_error"] = nullptr;
    if (!query.folder)
        return view;
    auto log = read_latest_loader_run(*query.folder);
    if (!log) {
        // A failed lookup counts as an existing log with a reason, unlike the empty result below,
        // which leaves log_exists false.
        view["log_exists"] = true;
        view["log_error"] = log.error().to_string();
        return view;
    }
    if (!*log)
        return view;
    const LogFileInfo& log_file = (*log)->file;
    const Result<LoaderRun>& run = (*log)->run;
    view["log_exists"] = true;
    view["log_modified"] = unix_ms(log_file.modified);
    // The file's time is already set here, so a log that cannot be read still reports when it
    // changed.
    if (!run) {
        log::warn(log::Target::App, "{}", run.error().to_string());
        view["log_error"] = run.error().to_string();
        return view;
    }
    for (const auto& plugin : run->plugins) {
        Json entry = Json::object();
        entry["name"] = plugin.name;
        entry["version"] = plugin.version;
        view["plugins"].push_back(std::move(entry));
    }
    view["errors"] = run->errors;
    if (query.launched)
        view["ran_since_launch"] = ran_since(log_file, *run, *query.launched);
    return view;
}

Json mod_loader_status_view(const App& app) { return mod_loader_status_view(loader_status_query(app)); }

} // namespace vorlen
