// The application object: built in startup order, shared behind one lock, saved on release.
#include "app/app.h"

#include "app/config_file.h"
#include "app/state_file.h"
#include "utils/fatal.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/paths.h"

#include <condition_variable>
#include <exception>
#include <utility>

namespace vorlen {

namespace {

// Keeps an App behind a mutex: locking hands out a Guard that holds the mutex for its lifetime and
// marks the object broken when an exception unwinds through it. The count of live SharedApp
// objects and the first-metadata flag have their own mutexes, so waiting on either does not take
// the App's lock.
std::mutex g_alive_mutex;
std::condition_variable g_alive_changed;
int g_alive = 0;

void count_alive(int change) {
    std::lock_guard lock(g_alive_mutex);
    g_alive += change;
    g_alive_changed.notify_all();
}

using platform::Icon;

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

} // namespace

// Casting const away is sound here: this overload runs on a non-const App, so the found game is
// not const either.
SetupGame* App::selected_game() { return const_cast<SetupGame*>(std::as_const(*this).selected_game()); }

const SetupGame* App::selected_game() const {
    if (!state.selected_game)
        return nullptr;
    // A selected id with no entry in games gives null, the same as no selection.
    auto found = state.games.find(*state.selected_game);
    return found == state.games.end() ? nullptr : &found->second;
}

std::filesystem::path App::journal_file() const { return data_file.parent_path() / "journal.json"; }

std::vector<platform::MessageBoxSpec> due_messages(App& app) {
    std::vector<platform::MessageBoxSpec> due;
    if (!app.metadata)
        return due;
    for (const Message& message : app.metadata->messages) {
        if (!message.version.matches(program_version()))
            continue;
        // insert reports true only for an id not yet recorded. Messages skipped above for their
        // version are not recorded, so they can still appear under a later one.
        const bool first_time = app.state.shown_messages.insert(message.id).second;
        if (!first_time && !message.show_always)
            continue;
        due.push_back({.title = message.id,
                       .text = message.message,
                       .buttons = platform::Buttons::Ok,
                       .icon = icon_for(message.icon)});
    }
    return due;
}

Failures save_all(const App& app, Questions& questions) {
    Failures failures = save_state(app, questions);
    // Runs even when saving the state failed, so one failure does not cost the other file.
    if (auto saved = save_config(app.config_dir, app.config); !saved)
        failures.push_back(std::move(saved).error());
    return failures;
}

Result<std::shared_ptr<SharedApp>> SharedApp::create(ReleaseHook at_release) {
    // Observable texts: keep word for word.
    auto data_dir = TRY_CTX(app_dir(FolderKind::Data), "Startup error: Failed to get data directory");
    App app;
    app.data_file = data_dir / "data.json";
    log::info(log::Target::App, "Using data file at: '{}'", path_to_utf8(app.data_file));
    app.config_dir = TRY_CTX(app_dir(FolderKind::Config), "Startup error: Failed to get config directory");
    return std::make_shared<SharedApp>(std::move(app), std::move(at_release));
}

SharedApp::SharedApp(App app, ReleaseHook at_release)
    : m_app(std::move(app)), m_at_release(std::move(at_release)) {
    count_alive(+1);
}

SharedApp::~SharedApp() {
    // The hook runs before the count drops, so wait_until_all_released() cannot return while it is
    // still saving.
    if (m_at_release)
        m_at_release(m_app);
    count_alive(-1);
}

void SharedApp::expect_first_metadata() {
    std::lock_guard lock(m_first_mutex);
    m_first_pending = true;
}

void SharedApp::first_metadata_done() {
    std::lock_guard lock(m_first_mutex);
    m_first_pending = false;
    m_first_changed.notify_all();
}

void SharedApp::wait_for_first_metadata() {
    std::unique_lock lock(m_first_mutex);
    // The predicate is tested before sleeping, so a fetch that finished earlier is not missed.
    m_first_changed.wait(lock, [&] { return !m_first_pending; });
}

void SharedApp::wait_until_all_released() {
    std::unique_lock lock(g_alive_mutex);
    g_alive_changed.wait(lock, [] { return g_alive == 0; });
}

// Remembers how many exceptions are already in flight. A guard taken in a destructor during
// unwinding starts at 1 and, ending at 1, does not mark the object broken.
SharedApp::Guard::Guard(SharedApp& owner)
    : m_owner(owner), m_lock(owner.m_mutex), m_app(&owner.m_app),
      m_exceptions(std::uncaught_exceptions()) {}

// An exception unwinding through the guard means the work under the lock was cut short, so the
// object may be half-changed: nobody may use it after that.
SharedApp::Guard::~Guard() {
    // m_lock is released only after this body, so m_broken is written under the mutex.
    if (std::uncaught_exceptions() > m_exceptions)
        m_owner.m_broken = true;
}

std::unique_ptr<SharedApp::Guard> SharedApp::lock() {
    auto guard = try_lock_unbroken();
    // Observable text: keep word for word.
    if (!guard)
        exit_on_failure("App::lock() failed", Error("poisoned lock: another task failed inside"));
    return guard;
}

std::unique_ptr<SharedApp::Guard> SharedApp::try_lock_unbroken() {
    // Guard's constructor is private, which rules out make_unique. m_broken is read only once the
    // mutex is held; on the null return the local guard releases it.
    std::unique_ptr<Guard> guard(new Guard(*this));
    if (m_broken)
        return nullptr;
    return guard;
}

} // namespace vorlen
