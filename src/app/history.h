// The undo history: each change of a game folder keeps what it replaced and removed below
// <game>/.vorlen-history/<id>/ (renamed there, so it costs no copy), indexed newest first in
// history.json in the data folder; Undo puts the newest change back as one change of its own.
#pragma once

#include "data/json.h"
#include "data/records.h"
#include "utils/error.h"
#include "utils/moves.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlen {

/// At most this many entries are kept, and at most this many bytes of kept files in all; the
/// oldest go first. A change that would keep more is made without an entry.
inline constexpr std::size_t kHistoryEntries = 20;
inline constexpr std::uint64_t kHistoryBytes = std::uint64_t{2} << 30;

/// One entry of history.json.
struct HistoryEntry {
    std::string id;
    std::int64_t time = 0; // ms since the Unix epoch
    std::string what;
    std::string game;     // game id
    std::string install;  // the game folder it was made in
    std::uint64_t size = 0;
};

/// The history in `file` (history.json), newest first; a missing file is an empty history.
[[nodiscard]] Result<std::vector<HistoryEntry>> read_history(const std::filesystem::path& file);

/// The page's view: `[{"id", "time", "what"}]`, newest first.
Json history_view(const std::vector<HistoryEntry>& entries);

/// What the history holds, for Settings: `{"entries", "bytes", "max_entries", "max_bytes"}`.
Json history_sizes_view(const std::vector<HistoryEntry>& entries);

/// Says what a change did, from the record before and after it: "Installed Better Camera
/// v1.0.0", "Updated Better Camera to v1.2.0", "Removed Better Camera", "Switched off Better
/// Camera", "Installed the mod loader"... `fallback` when the records show no difference (a
/// repair, a settings change).
std::string describe_change(const SetupGame& before, const SetupGame& after, const std::string& fallback);

/// Records one action's change of a game folder while it is alive on this thread: what the move
/// sets committed meanwhile replaced and removed is kept (KeptMoves), and settings files about to
/// be rewritten are copied first (keep_file_before_write).
class ChangeRecorder {
public:
    ChangeRecorder(const SetupGame& before, std::filesystem::path history_file);
    ~ChangeRecorder();
    ChangeRecorder(const ChangeRecorder&) = delete;
    ChangeRecorder& operator=(const ChangeRecorder&) = delete;

    static ChangeRecorder* current();

    /// What the entry says the change did, where the records show no difference (a repair, a
    /// settings change) and the endpoint knows better than its row.
    void describe(std::string what) { m_what = std::move(what); }

    /// The change is a switch to the profile `target` from the active profile `leaving`: the
    /// entry is named after it, and undoing it makes `leaving` active again.
    void name_switch(const std::string& target, std::string leaving);

    /// Copies the file at `path` (inside the game folder) before it is rewritten.
    [[nodiscard]] Result<void> keep_file_before_write(const std::filesystem::path& path);

    /// Writes the entry for a change that is final (its record saved, its moves committed).
    /// Nothing is recorded when nothing moved. Returns the notice to show when the change kept
    /// too much to be undone, or when something could not be kept.
    [[nodiscard]] Result<std::optional<std::string>> finish(const SetupGame& after, const std::string& fallback_what);

private:
    SetupGame m_before;
    std::filesystem::path m_history_file;
    std::string m_id;
    std::filesystem::path m_folder;
    std::unique_ptr<KeptMoves> m_keeper;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> m_copies; // file, copy
    std::string m_what;
    std::string m_name; // what the entry says, whatever the records show
    std::optional<std::string> m_profile_before;
    bool m_finished = false;
    ChangeRecorder* m_outer;
};

/// Plans undoing the newest entry for `game`: refuses (with what differs) when the folder or the
/// mods changed since. On success `game` is the record from before the change, and the entry is
/// gone from the history. What it returns describes the undone change, and for a profile switch
/// names the profile that was active before it.
struct UndoneChange {
    std::string what;
    std::optional<std::string> active_profile;
};
[[nodiscard]] Result<UndoneChange> undo_newest_change(SetupGame& game, const std::filesystem::path& history_file);

/// Removes kept folders of `install` that history.json no longer lists (left by a kill).
void prune_history_folders(const std::filesystem::path& install, const std::vector<HistoryEntry>& entries);

} // namespace vorlen
