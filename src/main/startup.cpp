// The start of the application object, each step's problems shown as it ends.
#include "main/startup.h"

#include "app/config_file.h"
#include "app/metadata.h"
#include "app/metadata_store.h"
#include "app/self_update.h"
#include "app/state_file.h"
#include "app/update_key.h"
#include "data/game_change.h"
#include "data/game_setup.h"
#include "server/profile_endpoints.h"
#include "server/reports.h"
#include "utils/dialogs.h"
#include "utils/files.h"
#include "utils/folder_change.h"
#include "utils/log.h"
#include "utils/moves.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlen {

namespace {

// An installed update has started the new version (or the user was told to start it by hand);
// when neither version is in place, nothing sensible can run on. Both end at once, unsaved: the
// update changed no state.
void end_after_update(const UpdateOutcome& outcome) {
    if (outcome.kind == UpdateOutcome::Kind::Installed)
        platform::exit_now(0);
    if (outcome.kind == UpdateOutcome::Kind::Stranded)
        platform::exit_now(-1);
}

// The last handle's release: both files, with the same questions and boxes as every save.
void save_at_release(App& app) {
    DialogQuestions questions;
    show_errors(save_all(app, questions));
}

// Observable text: keep word for word.
void report_refused_journal(const Recovery& refused) {
    log::error(log::Target::App, "Refused to finish an interrupted operation: {}; its journal is kept as '{}'",
               refused.reason, path_to_utf8(refused.kept));
    message_box({"Interrupted operation not finished",
                 fmt::format("vorlen found the journal of an interrupted operation and did not "
                             "follow it: {}.\n\nNothing was moved or deleted. The journal is kept "
                             "as '{}'.",
                             refused.reason, path_to_utf8(refused.kept)),
                 Buttons::Ok, Icon::Warning});
}

// The change a recovered journal records: its tag, or for the text tag of an earlier build's
// switch, the switch of that mod in the game whose folder the journal worked in.
std::optional<ChangeTag> recovered_change(const App& app, const Recovery& recovery) {
    if (auto tag = read_change_tag(recovery.tag))
        return std::move(*tag);
    auto switched = read_text_switch_tag(recovery.tag);
    if (!switched)
        return std::nullopt;
    for (const auto& [id, game] : app.state.games) {
        if (is_inside(recovery.scratch, install_dir(game)))
            return change_of_text_switch(*switched, game);
    }
    return std::nullopt;
}

// A change to a game folder that a killed run left half done is finished or undone, and the
// game's record put in step with what is on disk now. The journal may only touch the folders
// data.json records.
void finish_interrupted_change(App& app) {
    std::vector<std::filesystem::path> folders;
    for (const auto& [id, game] : app.state.games)
        folders.push_back(install_dir(game));
    auto recovered = recover_moves(app.journal_file(), folders);
    if (!recovered) {
        log::error(log::Target::App, "Failed to finish an interrupted operation: {}",
                   recovered.error().to_string());
        return;
    }
    if (*recovered && (*recovered)->outcome == Recovered::Refused) {
        // Nothing at all is touched, the staging folders included: the user may want to look.
        report_refused_journal(**recovered);
        return;
    }
    if (*recovered) {
        const bool completed = (*recovered)->outcome == Recovered::Completed;
        std::optional<ChangeTag> change = recovered_change(app, **recovered);
        if (change) {
            if (auto game = app.state.games.find(change->before.game.id); game != app.state.games.end())
                game->second = completed ? change->after : change->before;
            if (change->profile_before && change->profile_after)
                make_profile_active(app, change->before.game.id,
                                          completed ? *change->profile_after : *change->profile_before);
        }
        log::info(log::Target::App, "{} an interrupted operation: {}", completed ? "Completed" : "Undid",
                  change ? change->action : std::string("of an unknown kind"));
    }
    // A run killed while it extracted has left only its staging folder.
    for (const auto& [id, game] : app.state.games) {
        const std::filesystem::path install = install_dir(game);
        if (remove_leftover_staging(install) && !*recovered)
            log::info(log::Target::App, "Undid an interrupted operation: removed '{}'",
                      path_to_utf8(staging_dir(install)));
    }
}

// The network is not waited for: the stored copy serves until the fetch after the start.
void load(App& app, std::optional<UiMode> ui_override, Questions& questions) {
    app.after_update = end_after_update;
    auto state = load_state(app.data_file);
    if (!state)
        show_error(state.error().to_string());
    app.state = state ? std::move(*state) : State{};
    finish_interrupted_change(app);
    if (auto stored = load_stored_metadata(stored_metadata_path(app.data_file))) {
        app.metadata = std::move(stored->metadata);
        ++app.metadata_generation;
        app.metadata_status.fetched_ms = stored->fetched_ms;
    }
    auto config = load_config(app.config_dir);
    if (!config)
        show_error(config.error().to_string());
    app.config = config ? *config : Config{};
    if (ui_override)
        app.config.open_ui = *ui_override;

    log_update_verification();
    report_failures(select_initial_game(app, questions));
    refresh_selected_game(app, GameFile::Skip); // the network waits for the fetch after the start
    show_errors(save_state(app, questions));
}

} // namespace

Result<AppHandle> start_app(std::optional<UiMode> ui_override) {
    AppHandle shared = TRY(SharedApp::create(save_at_release));
    DialogQuestions questions;
    auto guard = shared->lock();
    load(**guard, ui_override, questions);
    shared->expect_first_metadata();
    return shared;
}

} // namespace vorlen
