// A change to a game folder done all or nothing: new entries are staged inside the folder (the
// same file system, so placing them is a rename), replaced and removed entries are moved aside,
// and only a change whose every move worked deletes anything. Every operation that touches a
// game folder (installs, updates, removals, switches, the mod loader) plans into one of these.
#pragma once

#include "utils/error.h"
#include "utils/moves.h"
#include "utils/unzip.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorlen {

/// The folder a change stages new entries in, inside `folder`.
std::filesystem::path staging_dir(const std::filesystem::path& folder);
/// The folder a change moves replaced and removed entries to, inside `folder`.
std::filesystem::path aside_dir(const std::filesystem::path& folder);

/// Use: staged() to get a folder to extract or download into; place(), remove(), remove_entry(),
/// move() and keep_aside() to plan; apply(); then commit() once the new state is saved (or
/// rollback()). The staging folder is removed when the change ends, whatever happened.
class FolderChange {
public:
    explicit FolderChange(std::filesystem::path folder);
    ~FolderChange();
    FolderChange(const FolderChange&) = delete;
    FolderChange& operator=(const FolderChange&) = delete;

    /// `staging_dir(folder)/<name>`, its parents made (a staging folder left by a killed run is
    /// removed first). Fails when it cannot be made.
    [[nodiscard]] Result<std::filesystem::path> staged(const std::string& name);

    /// Plans moving what lies at `from` (inside the staging folder) to `to`: a folder onto an
    /// existing folder merges entry by entry; anything else already at a destination is moved
    /// aside. Returns what the change will have created: the files placed and the folders that
    /// were not there (parents first).
    [[nodiscard]] Result<Extracted> place(const std::filesystem::path& from, const std::filesystem::path& to);

    /// Plans removing `path` (nothing there is fine): each file, link and folder below it is
    /// moved aside on its own, folders last, so an entry that cannot be removed stops the change
    /// before anything is deleted. `label` is what a failure names (the entry as the caller
    /// knows it). Entries in `keep` stay (what a later place() puts there, and the folders above
    /// it); plan removals before the placements.
    [[nodiscard]] Result<void> remove(const std::filesystem::path& path, const std::string& label,
                                      const std::set<std::filesystem::path>& keep = {});

    /// Plans moving an entry of the folder to another place in it, in the order planned (so a
    /// destination that an earlier step empties may be given with IfExists::MoveAside).
    void move(const std::filesystem::path& from, const std::filesystem::path& to,
              IfExists if_exists = IfExists::Refuse);

    /// Plans removing the one entry `path` whole (a folder that earlier steps of this change
    /// empty). `label` as for remove().
    void remove_entry(const std::filesystem::path& path, const std::string& label = {});

    /// Plans keeping the entry at `from` at `copy` instead (an original, or an owner's copy,
    /// waiting in vorlen-originals); an entry at `copy` refuses the change.
    void keep_aside(const std::filesystem::path& from, const std::filesystem::path& copy) { move(from, copy); }

    /// Adds a tidying step run once the change is committed (folders it left empty); it may fail
    /// without harm, so it is not journalled.
    void after_commit(std::function<void()> step) { m_after_commit.push_back(std::move(step)); }

    /// The paths place(from, to) would fill: each file and every folder from `to` down to it.
    static std::set<std::filesystem::path> destinations(const std::filesystem::path& from,
                                                        const std::filesystem::path& to);

    /// Removals planned from now on fail as "<context>: <label>: <system error>" (empty: none).
    void set_context(std::string context) { m_context = std::move(context); }

    /// Does every planned move, journalled in `journal` (none when empty) with `tag`. On failure everything is back
    /// as it was and the error says what failed: "<label>: <system error>" for a removal.
    [[nodiscard]] Result<void> apply(const std::filesystem::path& journal, const std::string& tag);

    /// Deletes what was moved aside and the journal, then runs the after_commit() steps.
    [[nodiscard]] Result<void> commit();
    /// Puts everything back.
    [[nodiscard]] Result<void> rollback();

    /// After a failure: whether something could not be put back (the error lists it).
    bool incomplete() const { return m_moves.incomplete(); }

    /// Whether anything is planned.
    bool empty() const { return m_labels.empty(); }

    /// Whether an earlier step planned moving the entry `path` aside (it is gone once applied).
    bool removes(const std::filesystem::path& path) const { return m_removed.contains(path); }

private:
    struct Label {
        std::string context;
        std::string entry;
    };

    bool is_own_folder(const std::filesystem::path& path) const;
    void plan_place(const std::filesystem::path& from, const std::filesystem::path& to, Extracted& placed);
    void plan_removal(const std::filesystem::path& path, const std::string& label);

    std::filesystem::path m_folder;
    MoveSet m_moves;
    std::vector<std::optional<Label>> m_labels; // per planned move: the removal it serves
    std::set<std::filesystem::path> m_removed;  // each entry is moved aside once
    std::string m_context;
    std::vector<std::function<void()>> m_after_commit;
    bool m_staging_made = false;
};

/// While one is alive on a thread, the folder changes applied on that thread are journalled in
/// its journal and wait for its commit(), so that the caller saves the record they lead to
/// first: a kill in between is then undone at the next start, never left with a record that
/// lags behind the folder. Only the API's dispatcher makes one; a change applied without one
/// (a unit test, a tool) is not journalled and is committed at once.
class DeferredCommits {
public:
    explicit DeferredCommits(std::filesystem::path journal);
    /// Commits what is left.
    ~DeferredCommits();
    DeferredCommits(const DeferredCommits&) = delete;
    DeferredCommits& operator=(const DeferredCommits&) = delete;

    /// The one alive on this thread, if any.
    static DeferredCommits* current();

    /// Where the changes kept here are journalled (one at a time: each is applied with an empty
    /// journal slot, so an operation makes at most one change).
    const std::filesystem::path& journal() const { return m_journal; }

    /// Keeps an applied change; `put_back` runs when its commit fails (and the change is rolled
    /// back), to put the caller's record back as it was.
    void add(std::unique_ptr<FolderChange> change, std::function<void()> put_back);

    struct Outcome {
        Failures failures;
        bool put_back = false; // a record was put back: save again
    };
    /// Commits every change kept so far.
    [[nodiscard]] Outcome commit();
    /// Rolls back every change kept so far, newest first, and puts each caller's record back.
    [[nodiscard]] Failures rollback();

private:
    struct Pending {
        std::unique_ptr<FolderChange> change;
        std::function<void()> put_back;
    };
    std::filesystem::path m_journal;
    std::vector<Pending> m_pending;
    DeferredCommits* m_outer;
};

/// Removes a staging folder that a killed run left in `folder`; true when there was one.
bool remove_leftover_staging(const std::filesystem::path& folder);

} // namespace vorlen
