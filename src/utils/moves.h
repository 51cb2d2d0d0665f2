// Sets of file and folder moves done all or nothing, with an optional journal from which a later
// start undoes or completes a set that a killed process left half done.
#pragma once

#include "utils/error.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

/// What a move does when its destination exists.
enum class IfExists {
    Refuse,    // the set fails before anything is moved
    MoveAside, // the destination goes into the scratch folder: back on rollback, deleted on commit
};

namespace detail {
struct MoveStep {
    std::filesystem::path from;
    std::filesystem::path to;
    IfExists if_exists = IfExists::Refuse;
    std::optional<std::filesystem::path> aside; // where the existing destination went
};
} // namespace detail

/// Renames within one file system, done in the order added. Use: move()/remove() ..., apply(),
/// then commit() (or rollback()). A set applied but neither committed nor rolled back is rolled
/// back when it is destroyed.
class MoveSet {
public:
    /// `scratch` is a folder on the same file system as every path of the set; when it is left
    /// from an earlier set, `scratch-1`, `scratch-2`... is used instead. It is made only when the
    /// set needs it (entries moved aside or removed) and is gone after commit() or rollback().
    explicit MoveSet(std::filesystem::path scratch);
    ~MoveSet();
    MoveSet(const MoveSet&) = delete;
    MoveSet& operator=(const MoveSet&) = delete;

    /// Moves a file or folder. Missing folders above `to` are made (and removed on rollback).
    void move(std::filesystem::path from, std::filesystem::path to,
              IfExists if_exists = IfExists::Refuse);

    /// Moves `path` into the scratch folder: deleted on commit, put back on rollback.
    void remove(std::filesystem::path path);

    /// Checks every move (each source exists; no destination exists unless it may be moved
    /// aside), records the set in `journal` when given (written, flushed and renamed into place
    /// before anything moves; an existing journal is refused: it belongs to an unfinished set),
    /// then moves. `tag` is stored in the journal for the caller's recovery. On any failure,
    /// everything moved so far goes back, and the error names what failed (and anything that
    /// could not be put back: then the journal stays for recover_moves()).
    [[nodiscard]] Result<void> apply(const std::optional<std::filesystem::path>& journal = {},
                                     const std::string& tag = {});

    /// Makes an applied set final: marks the journal committed, deletes the scratch folder and
    /// removes the journal. Fails only when the mark cannot be written; then the set has been
    /// rolled back. A scratch folder that cannot be deleted is logged and left, with the
    /// journal, for recover_moves().
    [[nodiscard]] Result<void> commit();

    /// Puts everything of an applied set back where it was.
    [[nodiscard]] Result<void> rollback();

    /// The step (in the order added) whose move made the last apply() fail, if one did.
    std::optional<std::size_t> failed_step() const { return m_failed_step; }

    /// After a failure of apply(), commit() or rollback(): whether something could not be put
    /// back (the error lists it), so that "nothing was changed" would not be true.
    bool incomplete() const { return m_incomplete; }

private:
    enum class Phase { Planning, Applied, Done };

    [[nodiscard]] Result<void> plan();

    void remove_leftover_scratch() const;

    std::filesystem::path m_base_scratch;
    std::filesystem::path m_scratch;
    std::vector<detail::MoveStep> m_steps;
    std::vector<std::filesystem::path> m_created; // folders this set makes, outermost first
    std::optional<std::filesystem::path> m_journal;
    std::string m_tag;
    bool m_removes = false;
    std::optional<std::size_t> m_failed_step;
    bool m_incomplete = false;
    Phase m_phase = Phase::Planning;
};

/// One committed move set as the undo history keeps it: its steps as they were done, and where
/// what it moved aside went instead of being deleted.
struct KeptSet {
    std::vector<detail::MoveStep> steps;
    std::vector<std::filesystem::path> created;
    std::filesystem::path scratch; // the set's scratch folder, as its steps name it
    std::filesystem::path kept;    // where that folder went; empty when it had none
};

/// While one is alive on a thread, each move set committed there keeps its scratch folder below
/// `into` (renamed, so it must lie on the same file system) instead of deleting it, and is listed
/// in sets(). A scratch folder that cannot be renamed there is deleted as ever and the keeper
/// notes that it missed one.
class KeptMoves {
public:
    explicit KeptMoves(std::filesystem::path into);
    ~KeptMoves();
    KeptMoves(const KeptMoves&) = delete;
    KeptMoves& operator=(const KeptMoves&) = delete;

    static KeptMoves* current();

    /// Takes a committed set; false when its scratch folder could not be kept.
    bool keep(const std::vector<detail::MoveStep>& steps, const std::vector<std::filesystem::path>& created,
              const std::filesystem::path& scratch);

    const std::vector<KeptSet>& sets() const { return m_sets; }
    bool missed() const { return m_missed; }

private:
    std::filesystem::path m_into;
    std::vector<KeptSet> m_sets;
    bool m_missed = false;
    KeptMoves* m_outer;
};

/// A journal as read from its text, before anything is done with it.
struct MoveJournal {
    bool committed = false;
    std::string tag;
    std::filesystem::path scratch;
    std::vector<std::filesystem::path> created;
    std::vector<detail::MoveStep> steps;
};

/// Reads the text of a journal that apply() wrote.
[[nodiscard]] Result<MoveJournal> read_journal(std::string_view text);

/// Whether recovering `journal` can touch only vorlen's own work: every path it names lies
/// inside one of `folders` (decided on the paths as written: the part below the folder must not
/// be empty or hold a `.` or `..` component), its scratch folder carries one of vorlen's scratch
/// names, and what it moved aside lies in that scratch folder. The error names the first path
/// out of bounds.
[[nodiscard]] Result<void> check_journal(const MoveJournal& journal,
                                         std::span<const std::filesystem::path> folders);

/// Succeeds when `path` lies below one of `folders` as written: no `.` or `..` component, no NUL,
/// and never a root as a folder.
[[nodiscard]] Result<void> check_inside(const std::filesystem::path& path,
                                        std::span<const std::filesystem::path> folders);

/// How recover_moves() finished a journalled set.
enum class Recovered {
    Undone,    // it had not been committed: everything is back where it was
    Completed, // it had been committed: the scratch folder is deleted
    Refused,   // it could not be read, or reached out of bounds: nothing was touched
};

struct Recovery {
    Recovered outcome;
    std::string tag;            // as given to apply(); empty when refused
    std::filesystem::path kept; // Refused: where the journal is kept now
    std::string reason;         // Refused: why
    std::filesystem::path scratch; // the set's scratch folder (names the game folder it worked in)
};

/// Finishes the set recorded in `journal`, as left by a process that ended before the set was
/// done, and removes the journal. Empty when there is no journal. A journal that cannot be
/// parsed or fails check_journal() against `folders` is refused before anything moves: it is
/// renamed to `<journal>.refused` (or the first free `<journal>.refused.<n>`). A journal that
/// cannot be read or renamed, or an entry that cannot be put back, is an error and the journal
/// stays.
[[nodiscard]] Result<std::optional<Recovery>> recover_moves(
    const std::filesystem::path& journal, std::span<const std::filesystem::path> folders);

} // namespace vorlen
