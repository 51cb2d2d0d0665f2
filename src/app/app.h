// The application object: state, metadata and settings behind one lock.
#pragma once

#include "app/metadata_store.h"
#include "data/config.h"
#include "data/records.h"
#include "data/version.h"
#include "utils/error.h"
#include "utils/platform/platform.h"
#include "utils/questions.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorlen {

/// The program's own version.
const Version& program_version();

/// Where the loaded metadata came from.
struct MetadataStatus {
    std::int64_t fetched_ms = 0; // when it was fetched, ms since the Unix epoch
    bool fresh = false;          // the last fetch of this run succeeded
    bool arrived = false;        // fresh metadata has arrived in this run (its notices, its offer)
};

struct UpdateOutcome;

struct App {
    std::filesystem::path data_file;  // data.json, in the data folder
    std::filesystem::path config_dir; // holds config.json
    std::optional<Metadata> metadata;
    /// Goes up at every change of `metadata` (a new copy, a game's list added), so that what is
    /// made from it can be kept until it changes.
    std::uint64_t metadata_generation = 0;
    /// The metadata view's text without its closing member list (fetched, fresh), as made at
    /// a generation: a large repository's view costs far more to make than to send.
    struct MetadataViewText {
        std::optional<std::uint64_t> generation;
        std::string text;
    } metadata_view_text;
    MetadataStatus metadata_status;
    StoredMetadata metadata_files; // the fresh metadata as downloaded, for the stored copy
    State state;
    Config config;
    /// When launch_game last started the game in this run.
    std::optional<std::chrono::system_clock::time_point> launched;
    /// Called once an update's outcome has been shown; the startup sequence decides there whether
    /// the program ends (a new version started, or none left in place). Unset: the program goes on.
    std::function<void(const UpdateOutcome&)> after_update;

    /// The set-up game named by state.selected_game, if any.
    SetupGame* selected_game();
    const SetupGame* selected_game() const;

    /// journal.json beside data.json: where a game folder change is recorded while it runs, so
    /// that the next start finishes or undoes it.
    std::filesystem::path journal_file() const;
};

/// The shared, locked application object. The lock becomes broken when an exception unwinds
/// while it is held; the last handle's release runs the release hook (the program's hook saves the
/// state, then the config, and shows what failed).
class SharedApp {
public:
    using ReleaseHook = std::function<void(App&)>;

    /// Works out the folders once (the data file, then the config folder) for an empty App and
    /// wraps it. Fails with "Startup error: Failed to get data directory: <error>" or
    /// "Startup error: Failed to get config directory: <error>"; the start then ends.
    [[nodiscard]] static Result<std::shared_ptr<SharedApp>> create(ReleaseHook at_release);

    /// Wraps an already built object (tests, tools); without a hook the release saves nothing.
    explicit SharedApp(App app, ReleaseHook at_release = {});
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
    /// it is broken: a broken lock is a programming fault, reported like a panic, and never
    /// reached from the release.
    [[nodiscard]] std::unique_ptr<Guard> lock();

    /// Takes the lock; empty when it is broken.
    [[nodiscard]] std::unique_ptr<Guard> try_lock_unbroken();

    /// Marks a first metadata fetch as pending: wait_for_first_metadata() then blocks until
    /// first_metadata_done().
    void expect_first_metadata();
    void first_metadata_done();
    /// Returns once the first metadata fetch of the run has been swapped in or has failed (at
    /// once when none is pending). Call without the lock: the fetch needs it.
    void wait_for_first_metadata();

    /// Blocks until no SharedApp is left alive: the last handle may be released on a request
    /// thread, and the process must not end before that release has saved both files.
    static void wait_until_all_released();

private:
    std::mutex m_mutex;
    bool m_broken = false;
    std::mutex m_first_mutex;
    std::condition_variable m_first_changed;
    bool m_first_pending = false;
    App m_app;
    ReleaseHook m_at_release;
};

using AppHandle = std::shared_ptr<SharedApp>;

/// The metadata's notices to show now (their requirement met by the program version, not shown
/// before unless always), in order; their ids are recorded as shown.
std::vector<platform::MessageBoxSpec> due_messages(App& app);

/// Saves the state, then the config; the failures in that order, for show_errors.
[[nodiscard]] Failures save_all(const App& app, Questions& questions);

} // namespace vorlen
