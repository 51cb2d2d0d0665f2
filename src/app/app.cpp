// The application object: built in startup order, shared behind one lock, saved on release.
#include "app/app.h"

#include "app/config_file.h"
#include "app/metadata.h"
#include "app/self_update.h"
#include "app/state_file.h"
#include "utils/dialogs.h"
#include "utils/fatal.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/paths.h"

#include <condition_variable>
#include <exception>

namespace vorlen {

namespace {

std::mutex g_alive_mutex;
std::condition_variable g_alive_changed;
int g_alive = 0;

void count_alive(int change) {
    std::lock_guard lock(g_alive_mutex);
    g_alive += change;
    g_alive_changed.notify_all();
}

Icon icon_for(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Info:
        return Icon::Info;
    case MessageIcon::Question:
        return Icon::Question;
    case MessageIcon::Error:
        return Icon::Error;
    case MessageIcon::Warning:
        return Icon::Warning;
    }
    return Icon::Info;
}

void select_initial_game(App& app) {
    auto& games = app.state.games;
    if (app.state.selected_game) {
        if (auto stored = games.find(*app.state.selected_game); stored != games.end()) {
            select_game(app, stored->second.game.id);
            return;
        }
    }
    if (!games.empty())
        select_game(app, games.begin()->first);
}

} // namespace

SetupGame* App::selected_game() {
    if (!state.selected_game)
        return nullptr;
    auto found = state.games.find(*state.selected_game);
    return found == state.games.end() ? nullptr : &found->second;
}

void show_messages(App& app) {
    if (!app.metadata)
        return;
    for (const Message& message : app.metadata->messages) {
        if (!message.version.matches(program_version()))
            continue;
        const bool first_time = app.state.shown_messages.insert(message.id).second;
        if (!first_time && !message.show_always)
            continue;
        message_box({.title = message.id,
                     .text = message.message,
                     .buttons = Buttons::Ok,
                     .icon = icon_for(message.icon)});
    }
}

std::shared_ptr<SharedApp> SharedApp::create(std::optional<UiMode> ui_override) {
    auto dir = app_dir(FolderKind::Data);
    if (!dir)
        exit_on_failure("Startup error: Failed to get data directory", dir.error());

    App app;
    app.data_file = *dir / "data.json";
    log::info(log::Target::App, "Using data file at: '{}'", path_to_utf8(app.data_file));
    app.state = load_state(app.data_file);
    app.metadata = fetch_metadata();
    app.config = load_config();
    if (ui_override)
        app.config.open_ui = *ui_override;

    if (app.config.check_for_updates)
        check_for_update(app);
    show_messages(app);
    select_initial_game(app);
    save_state(app);
    return std::make_shared<SharedApp>(std::move(app));
}

SharedApp::SharedApp(App app) : m_app(std::move(app)) { count_alive(+1); }

SharedApp::~SharedApp() {
    save_state(m_app);
    save_config(m_app.config);
    count_alive(-1);
}

void SharedApp::wait_until_all_released() {
    std::unique_lock lock(g_alive_mutex);
    g_alive_changed.wait(lock, [] { return g_alive == 0; });
}

SharedApp::Guard::Guard(SharedApp& owner)
    : m_owner(owner), m_lock(owner.m_mutex), m_app(&owner.m_app),
      m_exceptions(std::uncaught_exceptions()) {}

// An exception unwinding through the guard means the work under the lock was cut short, so the
// object may be half-changed: nobody may use it after that.
SharedApp::Guard::~Guard() {
    if (std::uncaught_exceptions() > m_exceptions)
        m_owner.m_broken = true;
}

std::unique_ptr<SharedApp::Guard> SharedApp::lock() {
    auto guard = try_lock_unbroken();
    if (!guard)
        exit_on_failure("App::lock() failed", Error("poisoned lock: another task failed inside"));
    return guard;
}

std::unique_ptr<SharedApp::Guard> SharedApp::try_lock_unbroken() {
    std::unique_ptr<Guard> guard(new Guard(*this));
    if (m_broken)
        return nullptr;
    return guard;
}

} // namespace vorlen
