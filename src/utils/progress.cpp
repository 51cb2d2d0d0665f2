// The running action's progress behind a lock of its own, never the application's.
#include "utils/progress.h"

namespace vorlen {

std::string_view phase_name(ProgressPhase phase) {
    switch (phase) {
    case ProgressPhase::Download:
        return "download";
    case ProgressPhase::Extract:
        return "extract";
    case ProgressPhase::Save:
        return "save";
    }
    return "";
}

Progress& Progress::global() {
    static Progress progress;
    return progress;
}

// Replaces whatever was recorded before rather than nesting: from here on, only the calling
// thread's reports count.
void Progress::begin(std::string action) {
    std::lock_guard lock(m_mutex);
    m_view = ProgressView{.action = std::move(action), .phase = {}, .done = 0, .total = {}};
    m_thread = std::this_thread::get_id();
    // Drops a request left over from an earlier action, which could otherwise stop this one at its
    // first check.
    m_cancelled.reset();
}

// Leaves m_cancelled set, so the caller can still learn through take_cancel() that the action was
// stopped after its scope has closed.
void Progress::end() {
    std::lock_guard lock(m_mutex);
    m_view = ProgressView{};
    m_thread.reset();
}

// Takes no lock itself: std::mutex is not recursive, and the callers already hold it.
bool Progress::reporting() const { return m_thread && *m_thread == std::this_thread::get_id(); }

void Progress::phase(ProgressPhase phase, std::optional<std::uint64_t> total) {
    std::lock_guard lock(m_mutex);
    if (!reporting())
        return;
    m_view.phase = phase;
    m_view.done = 0;
    m_view.total = total;
}

void Progress::set_done(std::uint64_t done) {
    std::lock_guard lock(m_mutex);
    if (reporting())
        m_view.done = done;
}

// Adds to the count where set_done() replaces it: from 300, add_done(200) gives 500 and
// set_done(200) gives 200.
void Progress::add_done(std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    if (reporting())
        m_view.done += bytes;
}

void Progress::set_total(std::optional<std::uint64_t> total) {
    std::lock_guard lock(m_mutex);
    if (reporting())
        m_view.total = total;
}

ProgressView Progress::view() const {
    std::lock_guard lock(m_mutex);
    return m_view;
}

bool Progress::cancel() {
    std::lock_guard lock(m_mutex);
    if (!m_thread || !m_view.action)
        return false;
    // Stores the thread's id, not a flag, so the request still matches its thread once end()
    // clears m_thread.
    m_cancelled = m_thread;
    return true;
}

bool Progress::cancel_requested() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled && *m_cancelled == std::this_thread::get_id();
}

bool Progress::take_cancel() {
    std::lock_guard lock(m_mutex);
    // Repeats the test in cancel_requested() because calling it here would lock m_mutex twice.
    const bool asked = m_cancelled && *m_cancelled == std::this_thread::get_id();
    if (asked)
        m_cancelled.reset();
    return asked;
}

} // namespace vorlen
