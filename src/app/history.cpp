// The undo history: entries in history.json, kept files and the entry's record below
// <game>/.vorlen-history/<id>/, and Undo as one journalled change of the game folder.
#include "app/history.h"

#include "data/game_change.h"
#include "data/game_setup.h"
#include "data/verify.h"
#include "utils/files.h"
#include "utils/folder_change.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/moves.h"
#include "utils/platform/platform.h"
#include "utils/relative_path.h"
#include "utils/scratch_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <system_error>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntryFile = "entry.json";
// Holds the copies of settings files made before a rewrite, next to the "kept" folder that takes
// what moves replaced.
constexpr std::string_view kCopiesFolder = "files";
// As large as a settings file vorlen edits.
constexpr std::uint64_t kKeptFileLimit = 8 * 1024 * 1024;
// Far above what 20 entries, or one change of many thousand files, write.
constexpr std::uint64_t kHistoryFileLimit = 4 * 1024 * 1024;
constexpr std::uint64_t kEntryFileLimit = 256 * 1024 * 1024;

// The innermost recorder alive on this thread, null when there is none. The constructor puts its
// recorder here and the destructor puts the outer one back.
thread_local ChangeRecorder* t_recorder = nullptr;

fs::path history_root(const fs::path& install) { return install / kHistoryName; }

// A failure is only logged: deleting history folders is clean-up and must not turn a change that
// went through into an error.
void remove_tree(const fs::path& path) {
    if (auto removed = remove_path(path); !removed)
        log::warn(log::Target::App, "Failed to delete '{}': {}", path_to_utf8(path), removed.error().to_string());
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The counter keeps two ids of one process apart when both fall in the same millisecond: 5000-0,
// then 5000-1. The id names the entry in history.json as well as its folder.
std::string new_id() {
    static std::atomic<unsigned> counter{0};
    return fmt::format("{}-{}", now_ms(), counter++);
}

// Compares whole path components, so /g/ab is not inside /g/a, and a folder is not inside itself,
// as nothing of the path is left then. A trailing separator would add an empty last component that
// matches nothing, hence its removal. The test is on the text alone: ".." and links are not
// resolved.
bool inside(const fs::path& path, const fs::path& folder) {
    if (folder.empty())
        return false;
    const fs::path base = without_trailing_separator(folder);
    auto [at, rest] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return at == base.end() && rest != path.end();
}

// Where an entry that a step put in scratch lies now that the scratch content is kept: with
// scratch /g/s and kept /g/h/1, the path /g/s/0/x becomes /g/h/1/0/x. Other paths, and those of a
// set that kept nothing, come back unchanged.
fs::path mapped(const fs::path& path, const KeptSet& set) {
    if (!set.kept.empty() && inside(path, set.scratch))
        return set.kept / path.lexically_relative(set.scratch);
    return path;
}

// What lies at `path`, each file with its size and hash, by its full path.
void sum_tree(const fs::path& path, FileSums& sums) {
    // Links are neither followed nor summed, and a path with nothing at it adds nothing. Callers
    // may therefore pass the destination of a step whose file a later step moved on.
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
        return;
    if (fs::is_regular_file(status)) {
        // A file that cannot be read gets no sum rather than failing the whole walk.
        if (auto sum = file_sum(path))
            sums.insert_or_assign(path_to_utf8(path), *sum);
        return;
    }
    if (!fs::is_directory(status))
        return;
    for (fs::recursive_directory_iterator it(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            if (auto sum = file_sum(it->path()))
                sums.insert_or_assign(path_to_utf8(it->path()), *sum);
    }
}

// Counts the bytes of regular files only; links add nothing and a missing path gives 0.
std::uint64_t tree_size(const fs::path& path) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(path, ec)))
        return fs::file_size(path, ec);
    std::uint64_t total = 0;
    for (fs::recursive_directory_iterator it(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            total += it->file_size(ec);
    }
    return total;
}

// The counterpart of read_set: a field added here must be read there. The IfExists mode of a step
// is not stored, since undoing needs only the paths; `aside` is null for a step that had none.
Json set_json(const KeptSet& set) {
    Json steps = Json::array();
    for (const detail::MoveStep& step : set.steps)
        steps.push_back(Json{{"from", path_to_utf8(step.from)},
                             {"to", path_to_utf8(step.to)},
                             {"aside", step.aside ? Json(path_to_utf8(*step.aside)) : Json(nullptr)}});
    Json created = Json::array();
    for (const fs::path& folder : set.created)
        created.push_back(path_to_utf8(folder));
    return Json{{"scratch", path_to_utf8(set.scratch)},
                {"kept", path_to_utf8(set.kept)},
                {"created", std::move(created)},
                {"steps", std::move(steps)}};
}

// A member of another type is reported like an absent one, so callers get either a string or an
// error.
Result<std::string> text_member(const Json& json, std::string_view key) {
    auto found = json.find(std::string(key));
    if (found == json.end() || !found->is_string())
        return fail(fmt::format("missing field `{}`", key));
    return found->get<std::string>();
}

// `created` and `steps` may be absent and count as empty, but a step without `from` or `to` fails
// the set. Paths are brought to normal form because inside and mapped compare them component by
// component. An empty `kept` stays empty, which marks a set that kept nothing.
Result<KeptSet> read_set(const Json& json) {
    if (!json.is_object())
        return fail("a kept set must be an object");
    KeptSet set;
    set.scratch = path_from_utf8(TRY(text_member(json, "scratch"))).lexically_normal();
    set.kept = path_from_utf8(TRY(text_member(json, "kept"))).lexically_normal();
    const Json created = json.value("created", Json::array());
    for (const Json& folder : created)
        if (folder.is_string())
            set.created.push_back(path_from_utf8(folder.get<std::string>()));
    const Json steps = json.value("steps", Json::array());
    for (const Json& step : steps) {
        if (!step.is_object())
            return fail("a step must be an object");
        // Normal form, so that a path written with a "." in it is the same entry as without.
        detail::MoveStep read{path_from_utf8(TRY(text_member(step, "from"))).lexically_normal(),
                              path_from_utf8(TRY(text_member(step, "to"))).lexically_normal(), IfExists::Refuse,
                              std::nullopt};
        if (step.contains("aside") && step["aside"].is_string())
            read.aside = path_from_utf8(step["aside"].get<std::string>()).lexically_normal();
        set.steps.push_back(std::move(read));
    }
    return set;
}

// The content of entry.json: finish fills and writes it, undo_newest_change reads it back and
// plans from it.
struct StoredEntry {
    ChangeTag tag; // action: what the change did; the record before and after it
    std::vector<KeptSet> sets;
    FileSums sums; // every file the change left in place, by its full path
    // Pairs of the settings file in the game folder and its copy in the entry's folder, taken
    // before the file was rewritten.
    std::vector<std::pair<fs::path, fs::path>> copies;
};

// Synced to disk, because history.json will list the entry next and must not point to a record
// that a power cut lost.
Result<void> write_entry(const fs::path& folder, const StoredEntry& entry) {
    Json sets = Json::array();
    for (const KeptSet& set : entry.sets)
        sets.push_back(set_json(set));
    Json sums = Json::object();
    for (const auto& [path, sum] : entry.sums)
        append_member(sums, path, Json{{"size", sum.size}, {"hash", sum.hash}});
    Json copies = Json::array();
    for (const auto& [file, copy] : entry.copies)
        copies.push_back(Json{{"file", path_to_utf8(file)}, {"copy", path_to_utf8(copy)}});
    Json json = Json::object();
    json["change"] = write_change_tag(entry.tag);
    json["sets"] = std::move(sets);
    json["sums"] = std::move(sums);
    json["copies"] = std::move(copies);
    return replace_file(folder / kEntryFile, dump_json(json), platform::Sync::ToDisk);
}

// The entry lies in the game folder, where others may write: it may name only what its own change
// touched there, and its kept files only inside its own folder.
Result<StoredEntry> read_entry(const fs::path& folder, const fs::path& install) {
    const std::string text = TRY(read_plain_file(folder / kEntryFile, kEntryFileLimit));
    const Json json = TRY(parse_json(text));
    if (!json.is_object())
        return fail("not a history entry");
    // The tag is stored as a string in its own text form, not as a nested object, so it is parsed
    // a second time here.
    StoredEntry entry{TRY(read_change_tag(TRY(text_member(json, "change")))), {}, {}, {}};
    const Json sets = json.value("sets", Json::array());
    for (const Json& set : sets)
        entry.sets.push_back(TRY(read_set(set)));
    const Json sums = json.value("sums", Json::object());
    for (const auto& [path, sum] : sums.items()) {
        // Only an unsigned number is taken as a size: a negative one or a fraction is refused here
        // instead of being converted into some other count.
        if (!sum.is_object() || !sum.contains("size") || !sum["size"].is_number_unsigned() || !sum.contains("hash") ||
            !sum["hash"].is_string())
            return fail("a kept file's sum is not readable");
        entry.sums.emplace(path, FileSum{sum["size"].get<std::uint64_t>(), sum["hash"].get<std::string>()});
    }
    const Json copies = json.value("copies", Json::array());
    for (const Json& copy : copies)
        entry.copies.emplace_back(path_from_utf8(TRY(text_member(copy, "file"))),
                                  path_from_utf8(TRY(text_member(copy, "copy"))));
    // These checks run before the entry is handed out, so no step is planned from paths that
    // failed them. The game folder bounds the moves and the settings files; the entry's own folder
    // bounds the kept files and copies.
    const std::array game{install};
    const std::array own{folder};
    for (const KeptSet& set : entry.sets) {
        TRY(check_journal(MoveJournal{.scratch = set.scratch, .created = set.created, .steps = set.steps}, game));
        // An empty `kept` means that nothing was kept, so there is no path to check.
        if (!set.kept.empty())
            TRY(check_inside(set.kept, own));
    }
    for (const auto& [file, copy] : entry.copies) {
        TRY(check_inside(file, game));
        TRY(check_inside(copy, own));
    }
    return entry;
}

// Writes the fields that read_history takes back, in the order of the list, which is newest first.
Json entries_json(const std::vector<HistoryEntry>& entries) {
    Json list = Json::array();
    for (const HistoryEntry& entry : entries)
        list.push_back(Json{{"id", entry.id}, {"time", entry.time}, {"what", entry.what}, {"game", entry.game},
                            {"install", entry.install}, {"size", entry.size}});
    return list;
}

Result<void> write_history(const fs::path& file, const std::vector<HistoryEntry>& entries) {
    return replace_file(file, dump_json(entries_json(entries)) + "\n", platform::Sync::ToDisk);
}

// What a record says about the game folder (not the repository's newest release, which a
// metadata refresh changes), for telling whether anything changed since.
Json folder_facts(const SetupGame& game) {
    // Mods are listed by id, so that comparing the facts of two records does not depend on the
    // order in which their mods happen to be walked.
    Json mods = Json::object();
    std::map<std::string, const InstalledMod*> sorted;
    for (const auto& [id, mod] : game.mods)
        sorted.emplace(id, &mod);
    for (const auto& [id, mod] : sorted) {
        Json facts = to_json(*mod);
        facts.erase("m");
        append_member(mods, id, std::move(facts));
    }
    return Json{{"install_path", game.install_path},
                {"mods", std::move(mods)},
                {"bep_in_ex", game.bep_in_ex ? to_json(*game.bep_in_ex) : Json(nullptr)}};
}

// Separates with a comma: "a" and "b" give "a, b"; an empty list gives an empty text.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// True for a step that brought something new out of a staging folder directly below the game
// folder. Undoing it means removing the file, not moving it back. Only the first component counts,
// and only its start: with staging name S, <game>/S1/x is a placement and <game>/mods/x is not.
bool is_placement(const fs::path& from, const fs::path& install) {
    if (!inside(from, install))
        return false;
    const fs::path below = from.lexically_relative(without_trailing_separator(install));
    return !below.empty() && path_to_utf8(*below.begin()).starts_with(kStagingName);
}

// Plans taking away what a placement put at `to`: the whole of it when it holds only what the
// change left there, else only those files (what the game made since stays).
Result<void> plan_unplace(FolderChange& change, const fs::path& to, const FileSums& sums,
                          const std::set<fs::path>& restored, std::set<fs::path>& planned) {
    // The path enters `planned` once its removal is in the plan, so that later steps know the
    // place will be free.
    auto take = [&](const fs::path& path) -> Result<void> {
        TRY(change.remove(path, fmt::format("Failed to remove '{}'", path_to_utf8(path))));
        planned.insert(path);
        return {};
    };
    std::error_code ec;
    // A single file or a link is removed as it is. If nothing stands there any more, there is
    // nothing to plan.
    if (!fs::is_directory(fs::symlink_status(to, ec)))
        return entry_exists(to) ? take(to) : Result<void>{};
    std::vector<fs::path> files;
    bool only_ours = true;
    for (fs::recursive_directory_iterator it(to, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Plain folders are passed over, so an empty one made since does not stop the whole from
        // being taken. A link to a folder counts as an entry of its own.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            continue;
        // A file is the change's own when it has a sum, or when undoing a later set of the same
        // action has just put it back at this path.
        if (sums.contains(path_to_utf8(it->path())) || restored.contains(it->path()))
            files.push_back(it->path());
        else
            only_ours = false;
    }
    // If `to` holds a.dll and b.dll and both are known, the folder goes in one step. If the game
    // has added c.log, the two files go one by one, and c.log stays with its folder.
    if (only_ours)
        return take(to);
    for (const fs::path& file : files)
        TRY(take(file));
    return {};
}

// Walks sets and folders backwards, so that a folder made inside another goes first and leaves its
// parent empty. Only an empty folder is removed, so whatever was put there since keeps it.
void remove_empty_created(const std::vector<KeptSet>& sets) {
    for (auto set = sets.rbegin(); set != sets.rend(); ++set) {
        for (auto folder = set->created.rbegin(); folder != set->created.rend(); ++folder) {
            // A folder the change took away and made anew is back as it was, empty or not.
            const bool taken = std::any_of(set->steps.begin(), set->steps.end(),
                                           [&](const auto& step) { return is_inside(*folder, step.from); });
            if (taken)
                continue;
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(*folder, ec)) && fs::is_empty(*folder, ec))
                fs::remove(*folder, ec);
        }
    }
}

// Plans putting back what one move set did (and the settings files it copied), refusing when
// something stands where an entry must come back.
// `restored` gathers what the steps bring back: a later set of the same action may have moved
// files that an earlier one placed.
Result<void> plan_set_undo(FolderChange& change, const KeptSet& set, const FileSums& sums, const fs::path& install,
                           const std::vector<std::pair<fs::path, fs::path>>& copies, std::set<fs::path>& restored) {
    std::set<fs::path> planned; // what the steps planned so far take away
    std::vector<std::string> in_the_way;
    // A folder whose every file an earlier step takes away is empty by the time a step needs it.
    auto emptied = [&](const fs::path& folder) {
        // Only a real folder can count as emptied. A single file left that no step takes away, or
        // a walk that fails, makes the answer false, and the caller then reports the folder as in
        // the way.
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(folder, ec)))
            return false;
        for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if ((!it->is_directory(ec) || it->is_symlink(ec)) && !planned.contains(it->path()))
                return false;
        }
        return !ec;
    };
    // A destination may be taken only when an earlier step empties it: anything else there came since.
    auto move_back = [&](const fs::path& from, const fs::path& to) {
        // Conflicts are gathered instead of ending at the first, so the error can name them
        // together. Planning goes on meanwhile, as nothing moves before the change is applied.
        if (entry_exists(to) && !planned.contains(to) && !emptied(to))
            in_the_way.push_back(generic_utf8(to.lexically_relative(install)));
        // An emptied folder still stands at the destination, so the move sets it aside rather than
        // refusing.
        change.move(from, to, IfExists::MoveAside);
        planned.insert(from);
        restored.insert(to);
    };
    // Last step first, since a later step may rest on an earlier one. Three cases: what went into
    // scratch returns from its kept place; what came from staging is taken away; a move within the
    // game folder is reversed. Then whatever the step had pushed aside returns to the destination
    // that was just freed.
    for (auto step = set.steps.rbegin(); step != set.steps.rend(); ++step) {
        if (inside(step->to, set.scratch))
            move_back(mapped(step->to, set), step->from);
        else if (is_placement(step->from, install))
            TRY(plan_unplace(change, step->to, sums, restored, planned));
        else
            move_back(step->to, step->from);
        // A destination that an earlier step had emptied had nothing to move aside.
        if (step->aside && !set.kept.empty() && entry_exists(mapped(*step->aside, set)))
            move_back(mapped(*step->aside, set), step->to);
    }
    for (const auto& [file, copy] : copies) {
        // The rewritten settings file still stands here. Marking it as planned lets move_back
        // replace it instead of reporting it as in the way; undo_newest_change has already checked
        // that it is as the change left it.
        planned.insert(file);
        move_back(copy, file);
    }
    // Observable text: keep word for word.
    if (!in_the_way.empty())
        return fail(fmt::format("the game folder changed since: {}", joined(in_the_way)));
    return {};
}

} // namespace

Result<std::vector<HistoryEntry>> read_history(const fs::path& file) {
    // No file yet is an empty history, not an error.
    if (!entry_exists(file))
        return std::vector<HistoryEntry>{};
    const std::string text = TRY(read_plain_file(file, kHistoryFileLimit));
    const Json json = TRY(parse_json(text));
    if (!json.is_array())
        return fail("history.json is not a list");
    std::vector<HistoryEntry> entries;
    // An item that is not an object is skipped, but an object without one of its texts fails the
    // whole list. Time and size fall back to 0 when absent.
    for (const Json& item : json) {
        if (!item.is_object())
            continue;
        HistoryEntry entry;
        entry.id = TRY(text_member(item, "id"));
        // The id names the entry's folder.
        if (!is_plain_name(entry.id))
            return fail("history.json names an entry that is not a plain name");
        entry.what = TRY(text_member(item, "what"));
        entry.game = TRY(text_member(item, "game"));
        entry.install = TRY(text_member(item, "install"));
        entry.time = item.value("time", std::int64_t{0});
        entry.size = item.value("size", std::uint64_t{0});
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Leaves out the game, install path and size, which the undo itself reads from the full entries.
Json history_view(const std::vector<HistoryEntry>& entries) {
    Json list = Json::array();
    for (const HistoryEntry& entry : entries)
        list.push_back(Json{{"id", entry.id}, {"time", entry.time}, {"what", entry.what}});
    return list;
}

// Gives the limits along with the totals, so that the use can be shown against them.
Json history_sizes_view(const std::vector<HistoryEntry>& entries) {
    std::uint64_t bytes = 0;
    for (const HistoryEntry& entry : entries)
        bytes += entry.size;
    return Json{{"entries", entries.size()},
                {"bytes", bytes},
                {"max_entries", kHistoryEntries},
                {"max_bytes", kHistoryBytes}};
}

// Observable texts: keep word for word.
std::string describe_change(const SetupGame& before, const SetupGame& after, const std::string& fallback) {
    // The mod loader comes first: when it was installed, removed or switched, that alone is the
    // text and changes to mods are not mentioned.
    if (before.bep_in_ex.has_value() != after.bep_in_ex.has_value())
        return after.bep_in_ex ? "Installed the mod loader" : "Removed the mod loader";
    if (before.bep_in_ex && after.bep_in_ex && before.bep_in_ex->enabled != after.bep_in_ex->enabled)
        return after.bep_in_ex->enabled ? "Switched on the mod loader" : "Switched off the mod loader";
    std::vector<std::string> texts;
    std::map<std::string, const InstalledMod*> sorted_after;
    for (const auto& [id, mod] : after.mods)
        sorted_after.emplace(id, &mod);
    // Each mod gives at most one text, and a new version hides a switch made with it. Mod A going
    // from 1.0 to 1.1 while B goes away reads "Updated A to v1.1, Removed B". Sorting by id keeps
    // the order of the texts steady.
    for (const auto& [id, mod] : sorted_after) {
        auto was = before.mods.find(id);
        if (was == before.mods.end())
            texts.push_back(fmt::format("Installed {} v{}", mod->m.name, mod->version.to_string()));
        else if (was->second.version != mod->version)
            texts.push_back(fmt::format("Updated {} to v{}", mod->m.name, mod->version.to_string()));
        else if (was->second.enabled != mod->enabled)
            texts.push_back(fmt::format("Switched {} {}", mod->enabled ? "on" : "off", mod->m.name));
    }
    std::map<std::string, const InstalledMod*> sorted_before;
    for (const auto& [id, mod] : before.mods)
        sorted_before.emplace(id, &mod);
    for (const auto& [id, mod] : sorted_before)
        if (!after.mods.contains(id))
            texts.push_back(fmt::format("Removed {}", mod->m.name));
    return texts.empty() ? fallback : joined(texts);
}

// m_folder is built from m_id and m_keeper from m_folder, so the class must declare them in that
// order. Recorders nest: the one current until now is remembered in m_outer, and this one takes
// its place on the thread.
ChangeRecorder::ChangeRecorder(const SetupGame& before, fs::path history_file)
    : m_before(before), m_history_file(std::move(history_file)), m_id(new_id()),
      m_folder(history_root(install_dir(before)) / m_id),
      m_keeper(std::make_unique<KeptMoves>(m_folder / "kept")), m_outer(t_recorder) {
    t_recorder = this;
}

// Recorders must end in reverse order of their making and on the same thread, or t_recorder would
// point to a dead one. The keeper goes before the folder it keeps into. A change that never
// reached finish leaves no entry, so its folder is deleted.
ChangeRecorder::~ChangeRecorder() {
    t_recorder = m_outer;
    m_keeper.reset();
    if (!m_finished)
        remove_tree(m_folder);
}

// Lets code far below the action reach the recorder without it being passed along; null when
// nothing is being recorded on this thread.
ChangeRecorder* ChangeRecorder::current() { return t_recorder; }

// Must run before the file is rewritten, as it copies the bytes that are there now. An error means
// that no copy exists.
Result<void> ChangeRecorder::keep_file_before_write(const fs::path& path) {
    const platform::EntryFacts facts = TRY(platform::entry_facts(path));
    if (facts.kind == platform::EntryKind::Missing || facts.kind == platform::EntryKind::Folder)
        return {};
    // Only settings files are rewritten: a link, a pipe or a huge file is refused, never read.
    const std::string bytes = TRY(read_plain_file(path, kKeptFileLimit));
    // Copies are named by number, files/0 then files/1, so settings files of the same name in
    // different folders do not collide.
    const fs::path copy = m_folder / kCopiesFolder / std::to_string(m_copies.size());
    TRY(create_parent_dir(copy));
    TRY(replace_file(copy, bytes, platform::Sync::ToDisk));
    // Listed only after the copy is on disk; the undo thus never relies on one that failed to be
    // written.
    m_copies.emplace_back(path, copy);
    return {};
}

void ChangeRecorder::name_switch(const std::string& target, std::string leaving) {
    // Observable text: keep word for word.
    m_name = fmt::format("Switched to profile {}", target);
    // Kept in the entry and handed back by undo_newest_change, so that its caller learns which
    // profile was left.
    m_profile_before = std::move(leaving);
}

// Call it after the change is in place, as it sums the files now standing. Three outcomes: an
// empty optional when the entry was recorded or there was nothing to record, a text when the
// change stands but cannot be undone, and an error when the entry could not be written.
Result<std::optional<std::string>> ChangeRecorder::finish(const SetupGame& after, const std::string& fallback_what) {
    m_finished = true; // from here on the folder is the entry's, or pruned below
    // The sets and the missed flag are read out first, because the keeper is gone after the reset.
    const std::vector<KeptSet> sets = m_keeper->sets();
    const bool missed = m_keeper->missed();
    m_keeper.reset();
    // A history that cannot be read counts as empty, so the new entry starts a fresh list.
    std::vector<HistoryEntry> history = read_history(m_history_file).value_or(std::vector<HistoryEntry>{});
    // Entries undone or dropped before leave their folders; this one's is listed only once written.
    auto prune = [&] { prune_history_folders(install_dir(after), history); };
    // Nothing was moved or rewritten, so there is no entry. The id is not in `history`, and
    // pruning therefore removes this recorder's folder too, as in the other early returns below.
    if (sets.empty() && m_copies.empty()) {
        prune();
        return std::nullopt;
    }
    // Observable texts: keep word for word.
    if (missed) {
        prune();
        return std::optional<std::string>("This change cannot be undone: vorlen could not keep what it replaced.");
    }
    // Only what the entry keeps counts towards the limit: replaced files and copies, not what the
    // change installed.
    std::uint64_t size = 0;
    for (const KeptSet& set : sets)
        if (!set.kept.empty())
            size += tree_size(set.kept);
    for (const auto& [file, copy] : m_copies)
        size += tree_size(copy);
    // An entry larger than the whole limit would not survive the trimming below and would push out
    // every older one. The shift by 20 gives whole MB, rounded down: 3670016 bytes read as 3 MB.
    if (size > kHistoryBytes) {
        prune();
        return std::optional<std::string>(
            fmt::format("This change replaced {} MB of files, more than the {} MB the undo history keeps, so it "
                        "cannot be undone.",
                        size >> 20, kHistoryBytes >> 20));
    }

    // The name given by name_switch wins. Otherwise the text comes from comparing the two records,
    // with m_what or else the caller's fallback for when they show no difference.
    StoredEntry entry{ChangeTag{std::string(change_kind::kUndo), std::nullopt,
                                m_name.empty() ? describe_change(m_before, after, m_what.empty() ? fallback_what : m_what)
                                               : m_name,
                                m_before, after, m_profile_before, std::nullopt},
                      sets, {},
                      m_copies};
    // Steps into scratch are left out: they hold what was replaced, not what the change put in
    // place. The paths take the same normal form as in read_set, so that the undo finds these sums
    // by path.
    for (const KeptSet& set : sets)
        for (const detail::MoveStep& step : set.steps)
            if (!inside(step.to, set.scratch))
                sum_tree(step.to.lexically_normal(), entry.sums);
    // The rewritten settings files are summed as they are now, so that a later edit by hand is
    // noticed and not overwritten by the undo.
    for (const auto& [file, copy] : m_copies)
        sum_tree(file, entry.sums);
    // The record is written before history.json names it. A stop in between leaves only an
    // unlisted folder, which the next pruning removes.
    auto written = make_directories(m_folder);
    if (written)
        written = write_entry(m_folder, entry);
    if (!written) {
        prune();
        return std::unexpected(std::move(written).error());
    }
    // Newest first: the undo takes the front entry, and the trimming below drops from the end.
    history.insert(history.begin(),
                   HistoryEntry{m_id, now_ms(), entry.tag.action, after.game.id, after.install_path, size});
    // The oldest go first, down to the limits.
    std::uint64_t total = 0;
    std::size_t kept = 0;
    // Stops at the first entry that does not fit, even if a smaller one follows, so the list stays
    // an unbroken run. With a limit of 100 and sizes 40, 50, 30 and 5, the first two stay (90) and
    // the last two go.
    for (; kept < history.size() && kept < kHistoryEntries; ++kept) {
        if (total + history[kept].size > kHistoryBytes)
            break;
        total += history[kept].size;
    }
    std::vector<HistoryEntry> dropped(history.begin() + static_cast<std::ptrdiff_t>(kept), history.end());
    history.resize(kept);
    if (written = write_history(m_history_file, history); !written) {
        // The new entry was not saved, so it leaves the list again and pruning deletes its folder.
        history.erase(history.begin());
        prune();
        return std::unexpected(std::move(written).error());
    }
    // Dropped entries may belong to other game folders, which pruning this one does not reach, so
    // each is deleted below its own install path.
    for (const HistoryEntry& old : dropped)
        remove_tree(history_root(path_from_utf8(old.install)) / old.id);
    prune();
    return std::nullopt;
}

// Whatever lies in the history folder under a name that no entry has is deleted, so the folder of
// an entry not yet in `entries` counts as stale.
void prune_history_folders(const fs::path& install, const std::vector<HistoryEntry>& entries) {
    std::set<std::string> listed;
    for (const HistoryEntry& entry : entries)
        listed.insert(entry.id);
    std::error_code ec;
    const fs::path root = history_root(install);
    // Gathered first and deleted afterwards, so that the folder does not change while it is being
    // walked.
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (!listed.contains(path_to_utf8(it->path().filename())))
            stale.push_back(it->path());
    for (const fs::path& folder : stale)
        remove_tree(folder);
    // The history folder itself goes once it is empty, leaving no trace in the game folder.
    if (fs::is_directory(root, ec) && fs::is_empty(root, ec))
        fs::remove(root, ec);
}

// Observable texts: keep word for word.
Result<UndoneChange> undo_newest_change(SetupGame& game, const fs::path& history_file) {
    std::vector<HistoryEntry> history = TRY(read_history(history_file));
    if (history.empty())
        return fail("There is nothing to undo.");
    // Only the newest change can be undone, since older ones rest on a state that later ones
    // altered.
    const HistoryEntry newest = history.front();
    const std::string context = fmt::format("Failed to undo '{}'", newest.what);
    // One history file serves several game folders, so the entry must match both the game and the
    // install path as text.
    if (newest.game != game.game.id || newest.install != game.install_path)
        return fail(context, Error("it was made in another game folder; select that game first"));
    const fs::path install = install_dir(game);
    prune_history_folders(install, history);
    StoredEntry entry = TRY_CTX(read_entry(history_root(install) / newest.id, install), context);
    // The undo puts back the whole record from before the change. Had mods been altered since
    // without an entry, that would wipe out the later alteration.
    if (folder_facts(entry.tag.after) != folder_facts(game))
        return fail(context, Error("the mods were changed since without an undo entry"));
    std::vector<std::string> differ;
    // Every summed file is hashed again before anything is planned. One that is gone or unreadable
    // counts as changed, and the error lists them together.
    for (const auto& [path, sum] : entry.sums) {
        auto now = file_sum(path_from_utf8(path));
        if (!now || *now != sum)
            differ.push_back(generic_utf8(path_from_utf8(path).lexically_relative(install)));
    }
    if (!differ.empty())
        return fail(context, Error(fmt::format("the game folder changed since: {}", joined(differ))));

    // The change's move sets are undone newest first. An action made of several (the update of a
    // switched-off mod) leaves each on disk before the next plans, so the earlier ones are made
    // final on their own, the record staying as it is until the last.
    // A change of settings files alone moved nothing: its one step puts back their copies.
    if (entry.sets.empty())
        entry.sets.emplace_back();
    const std::string action = fmt::format("undoing: {}", newest.what);
    std::set<fs::path> restored;
    // Counts down without passing below zero, which an unsigned index cannot hold: three sets give
    // 2, 1, 0. Index 0 is the oldest set and the last one undone.
    for (std::size_t index = entry.sets.size(); index-- > 0;) {
        auto change = std::make_unique<FolderChange>(install);
        const bool last = index == 0;
        // The settings copies go with the oldest set only, so each is put back once, in the same
        // change that restores the record.
        TRY_CTX(plan_set_undo(*change, entry.sets[index], entry.sums, install,
                              last ? entry.copies : std::vector<std::pair<fs::path, fs::path>>{}, restored),
                context);
        if (last) {
            // This final change goes from the present record to the one from before the action.
            ChangeTag tag{std::string(change_kind::kUndo), std::nullopt, action, game, entry.tag.before};
            TRY_CTX(apply_change(std::move(change), std::move(tag), game), context);
            break;
        }
        // Before and after are the same record here, because only part of the action has been
        // undone so far.
        const std::string tag = write_change_tag({std::string(change_kind::kUndo), std::nullopt, action, game, game});
        const DeferredCommits* deferred = DeferredCommits::current();
        TRY_CTX(change->apply(deferred ? deferred->journal() : fs::path(), tag), context);
        // Committed at once, since the next set is planned by looking at what is on disk.
        TRY_CTX(change->commit(), context);
        remove_empty_created({entry.sets[index]});
    }
    // Goes over all the sets once more: the oldest has not been cleared yet, and folders of the
    // others may only now have become empty.
    remove_empty_created(entry.sets);
    history.erase(history.begin());
    // The game folder is already back as it was, so a failed write is logged and the undo still
    // counts as done. The entry's own folder stays until the next pruning.
    if (auto written = write_history(history_file, history); !written)
        log::error(log::Target::App, "Failed to write '{}': {}", path_to_utf8(history_file),
                   written.error().to_string());
    return UndoneChange{newest.what, entry.tag.profile_before};
}

} // namespace vorlen
