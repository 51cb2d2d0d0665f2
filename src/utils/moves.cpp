// All-or-nothing move sets. Undoing reads the disk rather than a list of what was done, so the
// rollback of a failed apply and the recovery after a killed process are one code path: a step
// whose destination is there and whose source is gone was done, and goes back.
#include "utils/moves.h"

#include "utils/files.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/scratch_names.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>

namespace vorlen {

namespace fs = std::filesystem;
using detail::MoveStep;

namespace {

constexpr int kJournalFormat = 1;
// Far above what a change of many thousand files writes; a journal is read only so far.
constexpr std::uint64_t kJournalLimit = 256ULL * 1024 * 1024;

std::string shown(const fs::path& path) { return "'" + path_to_utf8(path) + "'"; }

// Goes through move_no_replace, so a destination that appeared after plan() looked makes the step
// fail instead of being overwritten.
Result<void> move_entry(const fs::path& from, const fs::path& to) {
    if (auto moved = platform::move_no_replace(from, to); !moved)
        return fail(fmt::format("Failed to move {} to {}", shown(from), shown(to)), moved.error());
    return {};
}

// Folders are removed only when empty, so nothing that was not ours can go with them.
void remove_if_empty_noting(const fs::path& folder, std::vector<std::string>& problems) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec)))
        return;
    if (!fs::remove(folder, ec) && ec)
        problems.push_back(fmt::format("{} was left: {}", shown(folder),
                                       Error::from_os(ec).to_string()));
}

// `path` and every folder above it, nearest first.
std::vector<fs::path> self_and_above(const fs::path& path) {
    std::vector<fs::path> paths;
    for (fs::path at = path; !at.empty(); at = at.parent_path()) {
        paths.push_back(at);
        if (at == at.parent_path())
            break;
    }
    return paths;
}

// Puts back steps [0, count) in reverse order, then removes the folders the set made.
Result<void> undo(const std::vector<MoveStep>& steps, std::size_t count,
                  const std::vector<fs::path>& created) {
    std::vector<std::string> problems;
    // A folder that one step took away may have been made anew for a later step (`created`
    // names it); emptied again, it makes room for what the first step took. A folder there that
    // no step made anew is the one that was taken or is back already, and stays.
    std::set<fs::path> sources;
    for (std::size_t i = 0; i < count; ++i)
        sources.insert(steps[i].from);
    const std::set<fs::path> made(created.begin(), created.end());
    auto taken_away = [&](const fs::path& folder) {
        return std::ranges::any_of(self_and_above(folder), [&](const fs::path& at) { return sources.contains(at); });
    };
    for (std::size_t i = count; i-- > 0;) {
        const MoveStep& step = steps[i];
        const bool done = entry_exists(step.to) && (!step.aside || entry_exists(*step.aside));
        if (done && entry_exists(step.from) && made.contains(step.from)) {
            for (auto folder = created.rbegin(); folder != created.rend(); ++folder)
                if (is_inside(*folder, step.from))
                    (void)remove_if_empty(*folder);
        }
        if (entry_exists(step.to) && !entry_exists(step.from)) {
            if (auto back = move_entry(step.to, step.from); !back)
                problems.push_back(back.error().to_string());
        }
        if (step.aside && entry_exists(*step.aside) && !entry_exists(step.to)) {
            if (auto back = move_entry(*step.aside, step.to); !back)
                problems.push_back(back.error().to_string());
        }
    }
    for (auto folder = created.rbegin(); folder != created.rend(); ++folder)
        if (!taken_away(*folder))
            remove_if_empty_noting(*folder, problems);
    if (problems.empty())
        return {};
    std::string text = "Could not put everything back";
    for (const std::string& problem : problems)
        text += "\n" + problem;
    return fail(std::move(text));
}

// Writes beside the target and renames, so a reader finds the whole new text or what was there
// before. With anything but Refuse the existing file is replaced; MoveAside puts nothing aside
// here.
Result<void> write_atomically(const fs::path& path, const std::string& text, IfExists if_exists) {
    fs::path temporary = path;
    temporary += ".tmp";
    // The content is flushed before the rename; otherwise a power cut could leave the final name
    // on a file whose text had not arrived.
    if (auto written = platform::write_file_durable(temporary, text); !written) {
        remove_quietly(temporary);
        return fail("Failed to write " + shown(path), written.error());
    }
    auto renamed = if_exists == IfExists::Refuse ? platform::move_no_replace(temporary, path)
                                                 : platform::move_replace(temporary, path);
    if (!renamed) {
        remove_quietly(temporary);
        return fail("Failed to write " + shown(path), renamed.error());
    }
    return {};
}

nlohmann::json path_list(const std::vector<fs::path>& paths) {
    nlohmann::json list = nlohmann::json::array();
    for (const fs::path& path : paths)
        list.push_back(path_to_utf8(path));
    return list;
}

// Written twice for a journalled set: by apply() with committed false, and by commit() with the
// same steps and committed true.
std::string journal_text(const std::vector<MoveStep>& steps, const std::vector<fs::path>& created,
                         const fs::path& scratch, const std::string& tag, bool committed) {
    nlohmann::json list = nlohmann::json::array();
    for (const MoveStep& step : steps) {
        list.push_back({{"from", path_to_utf8(step.from)},
                        {"to", path_to_utf8(step.to)},
                        {"aside", step.aside ? nlohmann::json(path_to_utf8(*step.aside))
                                             : nlohmann::json(nullptr)}});
    }
    nlohmann::json journal = {{"format", kJournalFormat},
                              {"state", committed ? "committed" : "applying"},
                              {"tag", tag},
                              {"scratch", path_to_utf8(scratch)},
                              {"created", path_list(created)},
                              {"steps", std::move(list)}};
    // Paths that are not valid UTF-8 are kept byte for byte rather than refused.
    return journal.dump(1, ' ', false, nlohmann::json::error_handler_t::ignore) + "\n";
}

// Where a path lies against one folder, on the paths as written.
enum class Place { Outside, Inside, Dotted };

Place place_in(const fs::path& path, const fs::path& folder) {
    const fs::path base = without_trailing_separator(folder);
    auto [at, rest] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    if (at != base.end() || rest == path.end())
        return Place::Outside;
    // A `..` below a link inside the folder would lead wherever the link points.
    for (; rest != path.end(); ++rest) {
        if (rest->empty() || *rest == "." || *rest == "..")
            return Place::Dotted;
    }
    return Place::Inside;
}

// A root as a game folder would let a journal reach everything.
bool usable_folder(const fs::path& folder) {
    return folder.is_absolute() && without_trailing_separator(folder).has_relative_path();
}

} // namespace

Result<void> check_inside(const fs::path& path, std::span<const fs::path> folders) {
    // The system reads a path only up to a NUL: "<game>/\0" would be the game folder itself.
    if (path.native().find(fs::path::value_type{}) != fs::path::string_type::npos)
        return fail(shown(path) + " holds a NUL character");
    bool dotted = false;
    for (const fs::path& folder : folders) {
        if (!usable_folder(folder))
            continue;
        const Place place = place_in(path, folder);
        if (place == Place::Inside)
            return {};
        dotted = dotted || place == Place::Dotted;
    }
    if (dotted)
        return fail(shown(path) + " holds a '.' or '..' component");
    return fail(shown(path) + " lies outside every game folder vorlen has set up");
}

Result<MoveJournal> read_journal(std::string_view text) {
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return fail("not a JSON object");
    try {
        // A number that is not an integer (1e118) has no int to convert to.
        const auto& format = parsed.at("format");
        if (!format.is_number_integer() || format != kJournalFormat)
            return fail("unknown format");
        MoveJournal journal;
        const std::string state = parsed.at("state").get<std::string>();
        if (state != "applying" && state != "committed")
            return fail("unknown state '" + state + "'");
        journal.committed = state == "committed";
        journal.tag = parsed.at("tag").get<std::string>();
        journal.scratch = path_from_utf8(parsed.at("scratch").get<std::string>());
        for (const auto& folder : parsed.at("created"))
            journal.created.push_back(path_from_utf8(folder.get<std::string>()));
        for (const auto& entry : parsed.at("steps")) {
            MoveStep step;
            step.from = path_from_utf8(entry.at("from").get<std::string>());
            step.to = path_from_utf8(entry.at("to").get<std::string>());
            if (!entry.at("aside").is_null())
                step.aside = path_from_utf8(entry.at("aside").get<std::string>());
            journal.steps.push_back(std::move(step));
        }
        return journal;
    } catch (const std::exception& e) { // JSON of the wrong shape, or text no path can hold
        return fail(e.what());
    }
}

Result<void> check_journal(const MoveJournal& journal, std::span<const fs::path> folders) {
    TRY(check_inside(journal.scratch, folders));
    if (!is_scratch_name(path_to_utf8(journal.scratch.filename())))
        return fail("its scratch folder " + shown(journal.scratch) + " is not one of vorlen's own");
    for (const fs::path& folder : journal.created)
        TRY(check_inside(folder, folders));
    for (const MoveStep& step : journal.steps) {
        TRY(check_inside(step.from, folders));
        TRY(check_inside(step.to, folders));
        if (step.aside && place_in(*step.aside, journal.scratch) != Place::Inside)
            return fail(shown(*step.aside) + " lies outside its scratch folder " +
                        shown(journal.scratch));
    }
    return {};
}

namespace {

// The folders a set makes, in the order it makes them; `known` keeps a set of many steps linear.
struct PlannedFolders {
    std::vector<fs::path>& order;
    std::set<fs::path> known;

    // Folders missing from the outermost down to `folder` (as `missing_at` tells), skipping
    // those already planned.
    template <typename Missing>
    void add(const fs::path& folder, const Missing& missing_at) {
        std::vector<fs::path> missing;
        for (const fs::path& at : self_and_above(folder)) {
            if (known.contains(at) || !missing_at(at))
                break;
            missing.push_back(at);
        }
        known.insert(missing.begin(), missing.end());
        order.insert(order.end(), missing.rbegin(), missing.rend());
    }

    void add(const fs::path& folder) {
        add(folder, [](const fs::path& at) { return !entry_exists(at); });
    }
};

Result<void> make_folders(const fs::path& folder) {
    if (auto made = make_directories(folder); !made)
        return fail("Failed to create " + shown(folder), made.error());
    return {};
}

} // namespace

namespace {

// n = 0 gives the name itself, n = 2 gives it with "-2" appended.
fs::path scratch_variant(const fs::path& base, int n) {
    fs::path name = base;
    if (n > 0)
        name += "-" + std::to_string(n);
    return name;
}

// A scratch folder left behind (its deletion failed: a file still held open) must not block
// every later change; the set works in the first free variant of the name instead.
fs::path free_scratch(const fs::path& base) {
    for (int n = 0; n < kScratchVariants; ++n)
        if (fs::path name = scratch_variant(base, n); !entry_exists(name))
            return name;
    // With every variant taken the plain name is returned although it exists. plan() then refuses
    // a set that needs a scratch folder, while a set of plain moves can still run.
    return base;
}

} // namespace

// The name is settled here, before any step is added, because remove() builds its slot paths from
// m_scratch. Nothing is created on disk yet.
MoveSet::MoveSet(fs::path scratch) : m_base_scratch(scratch), m_scratch(free_scratch(scratch)) {}

// May run only while no journal stands: the scratch folder of an unfinished set holds the entries
// that undo() would put back.
void MoveSet::remove_leftover_scratch() const {
    for (int n = 0; n < kScratchVariants; ++n) {
        const fs::path name = scratch_variant(m_base_scratch, n);
        if (name == m_scratch || !entry_exists(name))
            continue;
        if (auto removed = platform::remove_all(name); !removed)
            log::warn(log::Target::Utils, "Failed to delete {}: {}", shown(name), removed.error().to_string());
    }
}

// Covers a caller that returns early between apply() and commit(). A destructor has no result to
// return, so a failure can only be logged.
MoveSet::~MoveSet() {
    if (m_phase != Phase::Applied)
        return;
    if (auto back = rollback(); !back)
        log::error(log::Target::Utils, "{}", back.error().to_string());
}

void MoveSet::move(fs::path from, fs::path to, IfExists if_exists) {
    m_steps.push_back(MoveStep{std::move(from), std::move(to), if_exists, std::nullopt});
}

void MoveSet::remove(fs::path path) {
    // The step's index gives each removed entry a slot of its own: two files named save.dat,
    // removed as steps 0 and 3, go to 0/save.dat and 3/save.dat. The name is read here, before the
    // next line moves path away.
    fs::path slot = m_scratch / std::to_string(m_steps.size()) / path.filename();
    m_steps.push_back(MoveStep{std::move(path), std::move(slot), IfExists::Refuse, std::nullopt});
    m_removes = true;
}

// Everything is checked before the first move, so a set that cannot work changes nothing.
Result<void> MoveSet::plan() {
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        MoveStep& step = m_steps[i];
        if (!entry_exists(step.from))
            return fail(fmt::format("Failed to move {}", shown(step.from)),
                        Error::from_errno(ENOENT));
        if (!entry_exists(step.to))
            continue;
        if (step.if_exists == IfExists::Refuse)
            return fail(fmt::format("Failed to move {} to {}", shown(step.from), shown(step.to)),
                        Error(shown(step.to) + " already exists"));
        step.aside = m_scratch / std::to_string(i) / step.to.filename();
    }
    const bool asides = std::any_of(m_steps.begin(), m_steps.end(),
                                    [](const MoveStep& step) { return step.aside.has_value(); });
    PlannedFolders planned{m_created, {}};
    if (asides || m_removes) {
        if (entry_exists(m_scratch))
            return fail(fmt::format("Failed to prepare {}", shown(m_scratch)),
                        Error("it already exists"));
        planned.add(m_scratch);
    }
    // The latest earlier step that took each path away (with all below it) or placed an entry
    // there, so that a set of many steps stays linear.
    std::map<fs::path, std::size_t> taken;
    std::map<fs::path, std::size_t> placed;
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        const MoveStep& step = m_steps[i];
        // Missing when step i runs: missing now, or taken away with an earlier step's source and
        // not placed since. Apply makes such a folder anew, and undo must know it for its own.
        auto missing = [&](const fs::path& folder) {
            std::optional<std::size_t> last_taken;
            for (const fs::path& at : self_and_above(folder))
                if (auto found = taken.find(at); found != taken.end())
                    last_taken = std::max(last_taken.value_or(0), found->second);
            const auto last_placed = placed.find(folder);
            if (!last_taken)
                return !entry_exists(folder) && last_placed == placed.end();
            return last_placed == placed.end() || last_placed->second < *last_taken;
        };
        if (step.aside)
            planned.add(step.aside->parent_path());
        planned.add(step.to.parent_path(), missing);
        taken[step.from] = i;
        placed[step.to] = i;
    }
    return {};
}

Result<void> MoveSet::apply(const std::optional<fs::path>& journal, const std::string& tag) {
    if (m_phase != Phase::Planning)
        return fail("A move set can be applied only once");
    // Runs while the phase is still Planning, so a failed check leaves the destructor nothing to
    // undo.
    TRY(plan());
    m_tag = tag;
    if (journal) {
        if (entry_exists(*journal))
            return fail(fmt::format("An unfinished operation is recorded in {}", shown(*journal)));
        // With no unfinished set journalled, a leftover scratch folder is what a committed set
        // could not delete: nothing in it is needed any more.
        remove_leftover_scratch();
        TRY(write_atomically(*journal, journal_text(m_steps, m_created, m_scratch, m_tag, false),
                             IfExists::Refuse));
        // Remembered only once written, so a journal that belongs to another set is not removed
        // later by this one.
        m_journal = journal;
    }
    // Set before the first rename, so an exception that unwinds out of the loop still ends in a
    // rollback.
    m_phase = Phase::Applied;
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        const MoveStep& step = m_steps[i];
        // The lambda catches the early returns of TRY, so a failure at any point of a step reaches
        // the one handler below instead of leaving apply() with moves standing.
        auto done = [&]() -> Result<void> {
            // Looked at again because an earlier step may have moved the destination away: with b
            // to c and then a to b, b existed in plan() but is free by now.
            if (step.aside && entry_exists(step.to)) {
                TRY(make_folders(step.aside->parent_path()));
                TRY(move_entry(step.to, *step.aside));
            }
            TRY(make_folders(step.to.parent_path()));
            return move_entry(step.from, step.to);
        }();
        if (done)
            continue;
        Error failure = std::move(done).error();
        m_failed_step = i;
        m_phase = Phase::Done;
        // i + 1 includes the failed step itself, which may have put its destination aside before
        // its own move failed.
        if (auto back = undo(m_steps, i + 1, m_created); !back) {
            m_incomplete = true;
            return fail(failure.to_string() + "\n" + back.error().to_string());
        }
        if (m_journal)
            remove_quietly(*m_journal);
        return std::unexpected(std::move(failure));
    }
    return {};
}

Result<void> MoveSet::commit() {
    if (m_phase != Phase::Applied)
        return fail("Only an applied move set can be committed");
    if (m_journal) {
        auto marked = write_atomically(
            *m_journal, journal_text(m_steps, m_created, m_scratch, m_tag, true),
            IfExists::MoveAside);
        if (!marked) {
            if (auto back = rollback(); !back)
                return fail(marked.error().to_string() + "\n" + back.error().to_string());
            return std::unexpected(std::move(marked).error());
        }
    }
    m_phase = Phase::Done;
    // The undo history takes what was moved aside instead of its deletion.
    if (KeptMoves* keeper = KeptMoves::current(); keeper && keeper->keep(m_steps, m_created, m_scratch)) {
        if (m_journal)
            remove_quietly(*m_journal);
        return {};
    }
    if (auto removed = platform::remove_all(m_scratch); !removed) {
        log::warn(log::Target::Utils, "Failed to delete {}: {}", shown(m_scratch),
                  removed.error().to_string());
        return {};
    }
    std::error_code ec;
    if (m_journal)
        remove_quietly(*m_journal);
    return {};
}

namespace {
thread_local KeptMoves* t_keeper = nullptr;
} // namespace

KeptMoves::KeptMoves(fs::path into) : m_into(std::move(into)), m_outer(t_keeper) { t_keeper = this; }

KeptMoves::~KeptMoves() { t_keeper = m_outer; }

KeptMoves* KeptMoves::current() { return t_keeper; }

bool KeptMoves::keep(const std::vector<MoveStep>& steps, const std::vector<fs::path>& created,
                     const fs::path& scratch) {
    KeptSet set{.steps = steps, .created = created, .scratch = scratch, .kept = {}};
    if (entry_exists(scratch)) {
        fs::path kept = m_into / std::to_string(m_sets.size());
        auto made = make_folders(m_into);
        auto moved = made ? platform::move_no_replace(scratch, kept) : Result<void>(std::unexpected(made.error()));
        if (!moved) {
            log::warn(log::Target::Utils, "Failed to keep {} for undo: {}", shown(scratch), moved.error().to_string());
            m_missed = true;
            return false;
        }
        set.kept = std::move(kept);
    }
    m_sets.push_back(std::move(set));
    return true;
}

Result<void> MoveSet::rollback() {
    if (m_phase != Phase::Applied)
        return fail("Only an applied move set can be rolled back");
    // Set first, so that the destructor does not try again when something could not be put back.
    m_phase = Phase::Done;
    if (auto back = undo(m_steps, m_steps.size(), m_created); !back) {
        m_incomplete = true;
        return back;
    }
    if (m_journal)
        remove_quietly(*m_journal);
    return {};
}

namespace {

constexpr int kMaxRefused = 1000;

// An earlier refused journal is kept for the user to look at: the new one takes the first free
// name, as data.json.broken does.
Result<fs::path> set_aside_refused(const fs::path& journal) {
    for (int n = 0; n < kMaxRefused; ++n) {
        fs::path kept = journal;
        kept += n == 0 ? std::string(".refused") : fmt::format(".refused.{}", n);
        if (entry_exists(kept))
            continue;
        if (auto moved = platform::move_no_replace(journal, kept); !moved)
            return fail("Failed to move the journal " + shown(journal) + " to " + shown(kept),
                        moved.error());
        return kept;
    }
    return fail(fmt::format("Failed to move the journal {} aside: {} refused journals are kept already",
                            shown(journal), kMaxRefused));
}

} // namespace

Result<std::optional<Recovery>> recover_moves(const fs::path& journal, std::span<const fs::path> folders) {
    fs::path temporary = journal;
    temporary += ".tmp";
    // A journal cut short while it was written was never renamed into place: nothing had moved.
    remove_quietly(temporary);
    if (!entry_exists(journal))
        return std::optional<Recovery>();
    std::string text = TRY_CTX(read_plain_file(journal, kJournalLimit), "Failed to read the journal " + shown(journal));
    // Checked whole before the first move: a journal is only a file in the data folder, and
    // whoever could write it must not get to move or delete the user's files through it.
    auto read = read_journal(text);
    auto checked = read ? check_journal(*read, folders) : Result<void>();
    if (!read || !checked) {
        std::string reason = read ? checked.error().to_string()
                                  : "it cannot be read: " + read.error().to_string();
        fs::path kept = TRY(set_aside_refused(journal));
        return Recovery{Recovered::Refused, {}, std::move(kept), std::move(reason)};
    }
    Recovery recovery{read->committed ? Recovered::Completed : Recovered::Undone, read->tag, {}, {}, read->scratch};
    std::error_code ec;
    if (read->committed) {
        TRY_CTX(platform::remove_all(read->scratch), "Failed to delete " + shown(read->scratch));
    } else {
        TRY_CTX(undo(read->steps, read->steps.size(), read->created),
                "Failed to undo the operation recorded in " + shown(journal));
    }
    if (!fs::remove(journal, ec) && ec)
        return fail_os("Failed to remove the journal " + shown(journal), ec);
    return recovery;
}

} // namespace vorlen
