// Staged, all-or-nothing changes to a game folder on top of a move set.
#include "utils/folder_change.h"

#include "utils/files.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/scratch_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

// Plans changes to one folder as steps of a move set and carries them out together. Each planning
// call that adds a move also adds one label slot, and apply() uses these slots to word a failure.
// Planned removals are remembered in a set that later placements consult, so removals must be
// planned before the placements that rely on them. An applied change can then wait in a per-thread
// queue, which commits in order or rolls back newest first.
const Error& innermost(const Error& error) {
    const Error* at = &error;
    while (at->cause())
        at = at->cause();
    return *at;
}

} // namespace

fs::path staging_dir(const fs::path& folder) { return folder / kStagingName; }
fs::path aside_dir(const fs::path& folder) { return folder / kAsideName; }

FolderChange::FolderChange(fs::path folder)
    : m_folder(std::move(folder)), m_moves(aside_dir(m_folder)) {}

FolderChange::~FolderChange() {
    // Without a staged() call this object owns no staging folder, so one found on disk is not its
    // to delete.
    if (!m_staging_made)
        return;
    if (auto removed = platform::remove_all(staging_dir(m_folder)); !removed)
        log::warn(log::Target::Utils, "Failed to delete '{}': {}", path_to_utf8(staging_dir(m_folder)),
                  removed.error().to_string());
}

Result<fs::path> FolderChange::staged(const std::string& name) {
    const fs::path staging = staging_dir(m_folder);
    if (!m_staging_made) {
        // Done on the first call only: repeating it would delete what earlier calls staged. The
        // flag is set before any directory is made, so the destructor also tidies up after a
        // failed creation.
        remove_leftover_staging(m_folder);
        m_staging_made = true;
    }
    const fs::path path = staging / path_from_utf8(name);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return fail_os(fmt::format("Failed to create directory '{}'", path_to_utf8(path.parent_path())), ec);
    return path;
}

bool FolderChange::is_own_folder(const fs::path& path) const {
    if (without_trailing_separator(path.lexically_normal()) !=
        without_trailing_separator(m_folder.lexically_normal()))
        return false;
    // The game folder may be a link the player chose: placing into it merges through the link.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

void FolderChange::plan_place(const fs::path& from, const fs::path& to, Extracted& placed) {
    const bool from_folder = is_real_directory(from);
    // A folder an earlier step removes is gone by then: the new one takes its place whole.
    if (from_folder && ((is_real_directory(to) && !m_removed.contains(to)) || is_own_folder(to))) {
        std::error_code ec;
        std::vector<fs::path> children;
        for (fs::directory_iterator it(from, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            children.push_back(it->path());
        std::sort(children.begin(), children.end());
        for (const fs::path& child : children)
            plan_place(child, to / child.filename(), placed);
        return;
    }
    if (from_folder) {
        // The folder moves in a single step, so its content is listed now, while it still lies at
        // the source. The iteration visits a folder before what is in it, which keeps parents
        // first.
        placed.folders.push_back(to);
        std::error_code ec;
        for (fs::recursive_directory_iterator it(from, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const fs::path at = to / fs::relative(it->path(), from);
            if (it->is_directory(ec) && !it->is_symlink(ec))
                placed.folders.push_back(at);
            else
                placed.files.push_back(at);
        }
    } else {
        placed.files.push_back(to);
    }
    m_moves.move(from, to, IfExists::MoveAside);
    // Each planned move needs its slot, empty or not, because apply() looks a failed step up by
    // its index here.
    m_labels.emplace_back();
}

Result<Extracted> FolderChange::place(const fs::path& from, const fs::path& to) {
    Extracted placed;
    if (!entry_exists(from))
        return placed;
    // The folders above the destination that the move will make, those that an earlier step
    // removes included.
    std::vector<fs::path> above;
    // Climbs until a folder that will still be there. For game/a/b/c.txt with both a and b planned
    // for removal, it meets game/a/b and then game/a, and inserting at the front yields game/a,
    // game/a/b.
    for (fs::path at = to.parent_path(); !at.empty() && at != at.parent_path() && !is_own_folder(at) &&
                                         (!entry_exists(at) || m_removed.contains(at));
         at = at.parent_path())
        above.insert(above.begin(), at);
    // Set before plan_place(), which appends to the same list, so the folders above come first.
    placed.folders = above.empty() ? missing_folders(to.parent_path()) : std::move(above);
    plan_place(from, to, placed);
    return placed;
}

void FolderChange::move(const fs::path& from, const fs::path& to, IfExists if_exists) {
    m_moves.move(from, to, if_exists);
    m_labels.emplace_back();
}

std::set<fs::path> FolderChange::destinations(const fs::path& from, const fs::path& to) {
    std::set<fs::path> paths;
    // Takes in every ancestor up to the root: for /g/m these are /g/m, /g and /. As the keep set
    // of remove(), they spare the folders the placement goes into.
    for (fs::path at = to;; at = at.parent_path()) {
        paths.insert(at);
        if (at == to.root_path() || at.empty() || at == at.parent_path())
            break;
    }
    std::error_code ec;
    for (fs::recursive_directory_iterator it(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        paths.insert(to / fs::relative(it->path(), from));
    return paths;
}

void FolderChange::remove_entry(const fs::path& path, const std::string& label) {
    if (!label.empty()) {
        plan_removal(path, label);
        return;
    }
    if (!m_removed.insert(path).second)
        return;
    m_moves.remove(path);
    m_labels.emplace_back();
}

void FolderChange::plan_removal(const fs::path& path, const std::string& label) {
    // False means the path is planned already; leaving before both calls below keeps it to one
    // step and the labels in line with the moves.
    if (!m_removed.insert(path).second)
        return;
    m_moves.remove(path);
    // The context is copied at planning time, so a later set_context() leaves this label as it is.
    m_labels.emplace_back(Label{m_context, label});
}

Result<void> FolderChange::remove(const fs::path& path, const std::string& label,
                                  const std::set<fs::path>& keep) {
    if (!entry_exists(path))
        return {};
    if (!is_real_directory(path)) {
        if (!keep.contains(path))
            plan_removal(path, label);
        return {};
    }
    // Files and links first, then folders from the deepest up, each moved on its own: moving a
    // folder whole would succeed even with an entry inside that could never be deleted.
    std::vector<fs::path> folders{path};
    std::error_code ec;
    for (fs::recursive_directory_iterator it(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            folders.push_back(it->path());
        else if (!keep.contains(it->path()))
            plan_removal(it->path(), label);
    }
    // A listing cut short would miss entries, so it fails the plan; the files found until then
    // stay planned.
    if (ec)
        return fail(label, Error::from_os(ec));
    // With a, a/b and a/b/c the order becomes a/b/c, a/b, a, so that each folder has been emptied
    // by its turn. One that holds a kept entry must be in keep itself.
    sort_deepest_first(folders);
    for (const fs::path& folder : folders) {
        if (!keep.contains(folder))
            plan_removal(folder, label);
    }
    return {};
}

Result<void> FolderChange::apply(const fs::path& journal, const std::string& tag) {
    auto applied = m_moves.apply(journal.empty() ? std::nullopt : std::optional<fs::path>(journal), tag);
    if (applied)
        return {};
    const Error& error = applied.error();
    // A removal is reported as the entry the caller named, with the system's reason.
    auto step = m_moves.failed_step();
    // Without a labelled step there is no name to report. A text of several lines goes out whole,
    // as the innermost cause alone would lose the others.
    if (!step || *step >= m_labels.size() || !m_labels[*step] ||
        error.to_string().find('\n') != std::string::npos)
        return std::unexpected(error);
    const Label& label = *m_labels[*step];
    Error named(label.entry, Error(innermost(error).message()));
    if (label.context.empty())
        return std::unexpected(std::move(named));
    return fail(label.context, std::move(named));
}

Result<void> FolderChange::commit() {
    TRY(m_moves.commit());
    for (const auto& step : m_after_commit)
        step();
    m_after_commit.clear();
    return {};
}

Result<void> FolderChange::rollback() { return m_moves.rollback(); }

namespace {
thread_local DeferredCommits* t_deferred = nullptr;
} // namespace

DeferredCommits::DeferredCommits(fs::path journal) : m_journal(std::move(journal)), m_outer(t_deferred) {
    t_deferred = this;
}

DeferredCommits::~DeferredCommits() {
    for (const Error& failure : commit().failures)
        log::error(log::Target::Utils, "{}", failure.to_string());
    // Restoring the outer object works only when they end in reverse order of creation, as local
    // variables do.
    t_deferred = m_outer;
}

DeferredCommits* DeferredCommits::current() { return t_deferred; }

void DeferredCommits::add(std::unique_ptr<FolderChange> change, std::function<void()> put_back) {
    m_pending.push_back(Pending{std::move(change), std::move(put_back)});
}

DeferredCommits::Outcome DeferredCommits::commit() {
    Outcome outcome;
    for (Pending& pending : m_pending) {
        if (auto committed = pending.change->commit(); !committed) {
            outcome.failures.push_back(std::move(committed).error());
            if (pending.put_back) {
                pending.put_back();
                outcome.put_back = true;
            }
        }
    }
    // Destroying the changes removes their staging folders, and the emptied list leaves nothing
    // for the destructor's own commit().
    m_pending.clear();
    return outcome;
}

Failures DeferredCommits::rollback() {
    Failures failures;
    // Later changes may rest on what earlier ones did, so they are undone first. The record is put
    // back even when the folder could not be.
    for (auto pending = m_pending.rbegin(); pending != m_pending.rend(); ++pending) {
        if (auto rolled_back = pending->change->rollback(); !rolled_back)
            failures.push_back(std::move(rolled_back).error());
        if (pending->put_back)
            pending->put_back();
    }
    m_pending.clear();
    return failures;
}

bool remove_leftover_staging(const fs::path& folder) {
    const fs::path staging = staging_dir(folder);
    if (!entry_exists(staging))
        return false;
    if (auto removed = platform::remove_all(staging); !removed)
        log::warn(log::Target::Utils, "Failed to delete '{}': {}", path_to_utf8(staging),
                  removed.error().to_string());
    return true;
}

} // namespace vorlen
