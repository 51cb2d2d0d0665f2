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
#include "server/reports.h"
#include "utils/dialogs.h"
#include "utils/folder_change.h"
#include "utils/log.h"
#include "utils/moves.h"
#include "utils/paths.h"

namespace vorlen {

namespace {

// The last handle's release: both files, with the same questions and boxes as every save.
void save_at_release(App& app) {
    DialogQuestions questions;
    show_errors(save_all(app, questions));
}

// A change to a game folder that a killed run left half done is finished or undone, and the
// game's record put in step with what is on disk now.
void finish_interrupted_change(App& app) {
    auto recovered = recover_moves(change_journal());
    if (!recovered) {
        log::error(log::Target::App, "Failed to finish an interrupted operation: {}",
                   recovered.error().to_string());
        return;
    }
    if (*recovered) {
        const bool completed = (*recovered)->outcome == Recovered::Completed;
        auto tag = read_change_tag((*recovered)->tag);
        if (tag) {
            if (auto game = app.state.games.find(tag->before.game.id); game != app.state.games.end())
                game->second = completed ? tag->after : tag->before;
        }
        log::info(log::Target::App, "{} an interrupted operation: {}", completed ? "Completed" : "Undid",
                  tag ? tag->action : "of an unknown kind");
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
    set_change_journal(app.data_file.parent_path() / "journal.json");
    auto state = load_state(app.data_file);
    if (!state)
        show_error(state.error().to_string());
    app.state = state ? std::move(*state) : State{};
    finish_interrupted_change(app);
    if (auto stored = load_stored_metadata(stored_metadata_path(app.data_file))) {
        app.metadata = std::move(stored->metadata);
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
