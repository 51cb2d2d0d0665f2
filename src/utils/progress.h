// How far the running user action has got, read by the page while that action holds the
// application lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vorlen {

enum class ProgressPhase { Download, Extract, Save };

/// "download", "extract" or "save".
std::string_view phase_name(ProgressPhase phase);

struct ProgressView {
    std::optional<std::string> action; // what runs, in words; absent when nothing runs
    std::optional<ProgressPhase> phase;
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;
};

/// The one running action's progress. Every member may be called from any thread. Reports count
/// only from the thread that began the action, so background work that shares the download and
/// extraction code (the metadata fetch) never shows as the user's action.
class Progress {
public:
    static Progress& global();

    void begin(std::string action);
    void end();

    /// Starts a phase with nothing done yet; `total` absent when it is not known.
    void phase(ProgressPhase phase, std::optional<std::uint64_t> total);
    void set_done(std::uint64_t done);
    void add_done(std::uint64_t bytes);
    void set_total(std::optional<std::uint64_t> total);

    ProgressView view() const;

    /// Asks the running action to stop; false when none runs. The action's thread sees it in
    /// cancel_requested() (its downloads and extractions stop) and its caller in take_cancel().
    bool cancel();
    /// Whether the action this thread runs, or ran last, was asked to stop.
    bool cancel_requested() const;
    /// cancel_requested(), and forgets the request: after this, the action is past stopping.
    bool take_cancel();

private:
    bool reporting() const; // with m_mutex held

    mutable std::mutex m_mutex;
    ProgressView m_view;
    std::optional<std::thread::id> m_thread;
    std::optional<std::thread::id> m_cancelled; // the thread whose action was asked to stop
};

/// Marks a user action as running on this thread for the scope.
class ProgressScope {
public:
    explicit ProgressScope(std::string action) { Progress::global().begin(std::move(action)); }
    ~ProgressScope() { Progress::global().end(); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;
};

} // namespace vorlen
