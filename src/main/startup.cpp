// The start of the application object, each step's problems shown as it ends.
#include "main/startup.h"

#include "app/config_file.h"
#include "app/metadata.h"
#include "app/self_update.h"
#include "app/state_file.h"
#include "app/update_key.h"
#include "server/reports.h"
#include "utils/dialogs.h"

namespace vorlen {

namespace {

// The last handle's release: both files, with the same questions and boxes as every save.
void save_at_release(App& app) {
    DialogQuestions questions;
    show_errors(save_all(app, questions));
}

void load(App& app, std::optional<UiMode> ui_override, Questions& questions) {
    auto state = load_state(app.data_file);
    if (!state)
        show_error(state.error().to_string());
    app.state = state ? std::move(*state) : State{};
    app.metadata = fetch_metadata();
    auto config = load_config(app.config_dir);
    if (!config)
        show_error(config.error().to_string());
    app.config = config ? *config : Config{};
    if (ui_override)
        app.config.open_ui = *ui_override;

    log_update_verification();
    if (app.config.check_for_updates)
        finish_update(check_for_update(app, questions));
    for (const auto& notice : due_messages(app))
        message_box(notice);
    report_failures(select_initial_game(app, questions));
    show_errors(save_state(app, questions));
}

} // namespace

Result<AppHandle> start_app(std::optional<UiMode> ui_override) {
    AppHandle shared = TRY(SharedApp::create(save_at_release));
    DialogQuestions questions;
    auto guard = shared->lock();
    load(**guard, ui_override, questions);
    return shared;
}

} // namespace vorlen
