// The application object: state, metadata and settings behind one lock.
#pragma once

#include "data/config.h"
#include "data/records.h"
#include "data/version.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace vorlen {

/// The program's own version.
const Version& program_version();

struct App {
    std::filesystem::path data_file;
    std::optional<Metadata> metadata;
    State state;
    Config config;
    /// When launch_game last started the game in this run.
    std::optional<std::chrono::system_clock::time_point> launched;

    /// The set-up game named by state.selected_game, if any.
    SetupGame* selected_game();
};

/// The shared, locked application object. The lock becomes broken when an exception unwinds
/// while it is held; the last handle's release saves the state, then the config.
class SharedApp {
public:
    /// Builds the object in startup order: data file, state, metadata, config, --ui override,
    /// update check, notices, initial selection, save.
    static std::shared_ptr<SharedApp> create(std::optional<UiMode> ui_override);

    /// Wraps an already built object (tests, tools).
    explicit SharedApp(App app);
    ~SharedApp();
    SharedApp(const SharedApp&) = delete;
    SharedApp& operator=(const SharedApp&) = delete;

    class Guard {
    public:
        App& operator*() const { return *m_app; }
        App* operator->() const { return m_app; }
        ~Guard();
        Guard(Guard&&) = delete;

    private:
        friend class SharedApp;
        Guard(SharedApp& owner);
        SharedApp& m_owner;
        std::unique_lock<std::mutex> m_lock;
        App* m_app;
        int m_exceptions;
    };

    /// Takes the lock, or ends the process through exit_on_failure("App::lock() failed") when
    /// it is broken.
    [[nodiscard]] std::unique_ptr<Guard> lock();

    /// Takes the lock; empty when it is broken.
    [[nodiscard]] std::unique_ptr<Guard> try_lock_unbroken();

    /// Blocks until no SharedApp is left alive: the last handle may be released on a request
    /// thread, and the process must not end before that release has saved both files.
    static void wait_until_all_released();

private:
    std::mutex m_mutex;
    bool m_broken = false;
    App m_app;
};

using AppHandle = std::shared_ptr<SharedApp>;

/// Shows the metadata's notices whose requirement the program version meets, recording their ids.
void show_messages(App& app);

} // namespace vorlen
