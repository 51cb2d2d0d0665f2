// Per-mod switches, each one game folder change, so that a switch that fails half way puts
// everything back and a kill is finished or undone with the record at the next start.
#include "data/mod_switch.h"

#include "data/game_change.h"
#include "data/game_setup.h"
#include "data/mods.h"
#include "data/shared_files.h"
#include "utils/files.h"
#include "utils/folder_change.h"
#include "utils/paths.h"
#include "utils/relative_path.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDisabledFolder = "vorlen-disabled";

fs::path disabled_root(const SetupGame& game) {
    return install_dir(game) / "BepInEx" / path_from_utf8(kDisabledFolder);
}

std::string shown(const fs::path& path) { return "'" + path_to_utf8(path) + "'"; }

Result<InstalledMod*> installed(SetupGame& game, std::string_view id) {
    TRY(check_mod_id(id));
    auto found = game.mods.find(std::string(id));
    if (found == game.mods.end())
        return fail("Mod is not installed");
    return &found->second;
}

// The mod's entries in place, by the rule its removal uses: what its install wrote, else its
// `files` list, else the id prefix in the plugins folder. The folders an install made stay (the
// first install makes BepInEx/plugins itself); an entry inside another one travels with it.
Result<std::vector<fs::path>> paths_in_place(const SetupGame& game, const InstalledMod& mod) {
    std::vector<fs::path> paths;
    const auto& listed = mod.installed_files ? mod.installed_files : mod.m.files;
    if (listed) {
        for (const std::string& entry : *listed) {
            if (mod.installed_files && is_folder_entry(entry))
                continue;
            auto path = mod_file_path(install_dir(game), entry);
            if (!path) {
                // The removal's own words ("Failed to remove") would mislead here.
                const Error& why = path.error().cause() ? *path.error().cause() : path.error();
                return fail(fmt::format("the file list entry '{}' is refused", entry), why);
            }
            paths.push_back(std::move(*path));
        }
    } else {
        paths = TRY(prefix_matches(game, mod.m.id));
    }
    std::erase_if(paths, [](const fs::path& path) { return !entry_exists(path); });
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::vector<fs::path> outermost;
    for (const fs::path& path : paths) {
        if (outermost.empty() || !is_inside(path, outermost.back()))
            outermost.push_back(path);
    }
    return outermost;
}

// A folder the game folder holds or links to (a linked BepInEx/plugins is followed).
bool is_directory_or_link_to_one(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::status(path, ec));
}

bool holds_any(const fs::path& folder, const std::set<fs::path>& paths) {
    return std::any_of(paths.begin(), paths.end(), [&](const fs::path& path) { return is_inside(path, folder); });
}

// Everything below `from` that must go back to the same place below `to`: a folder missing there
// goes back whole, one that is there is entered, anything else there is in the way. Entries in
// `handled` have been planned already. The folders entered are added to `entered`: they are left
// empty once the change is done.
void plan_return(const fs::path& from, const fs::path& to, FolderChange& set,
                 std::vector<fs::path>& in_the_way, const std::set<fs::path>& handled,
                 std::vector<fs::path>& entered) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(from, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        if (handled.contains(entry))
            continue;
        fs::path target = to / entry.filename();
        const bool enter = is_real_directory(entry) && holds_any(entry, handled);
        if (!entry_exists(target) && !enter)
            set.move(entry, target);
        else if (is_real_directory(entry) && (!entry_exists(target) || is_directory_or_link_to_one(target))) {
            entered.push_back(entry);
            plan_return(entry, target, set, in_the_way, handled, entered);
        }
        else
            in_the_way.push_back(target);
    }
}

// Folders left empty once their files went back, so the game folder is as it was.
void remove_empty_folders(const fs::path& folder) {
    if (!is_real_directory(folder))
        return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        remove_empty_folders(it->path());
    remove_if_empty(folder);
}

// Applies the planned switch of `mod` as one game folder change leading to the record with its
// `enabled` at `on`; the folders it empties are tidied once it is committed.
Result<void> apply_switch(SetupGame& game, const InstalledMod& mod, bool on, std::unique_ptr<FolderChange> change,
                          const std::string& failed) {
    const std::string id = mod.m.id;
    change->after_commit([originals = originals_dir(game)] { remove_empty_folders(originals); });
    ChangeTag tag{std::string(on ? change_kind::kSwitchOn : change_kind::kSwitchOff), id,
                  fmt::format("switching {} mod {}", on ? "on" : "off", id), game, game};
    tag.after.mods.at(id).enabled = on;
    // Observable text: keep word for word (the failure ends with "Nothing was changed.").
    TRY_CTX(apply_change(std::move(change), std::move(tag), game), failed);
    return {};
}

// A file of the mod that other owners want too (or that replaced one), as the record says.
struct SharedFile {
    std::string entry;
    fs::path path;
    std::vector<FileOwner> others;
    FileOwner self;
};

Result<std::vector<SharedFile>> shared_files_of(const SetupGame& game, const InstalledMod& mod) {
    std::vector<SharedFile> shared;
    if (!mod.installed_files)
        return shared;
    for (const std::string& entry : *mod.installed_files) {
        if (entry.empty() || is_folder_entry(entry))
            continue;
        std::vector<FileOwner> others = file_owners(game, entry, mod.m.id);
        const ReplacedFile* mine = replaced_entry(mod, entry);
        if (others.empty() && !mine)
            continue;
        fs::path path = TRY(mod_file_path(install_dir(game), entry));
        shared.push_back(SharedFile{
            .entry = entry,
            .path = std::move(path),
            .others = std::move(others),
            .self = FileOwner{.id = mod.m.id,
                              .layer = mine ? mine->layer : 0,
                              .enabled = true,
                              .hash = mine ? std::optional(mine->hash) : std::nullopt}});
    }
    return shared;
}

// The copy that waits while the bytes of the owner above are in place; empty when there is none.
fs::path existing_kept_copy(const SetupGame& game, const FileOwner& owner, std::string_view entry) {
    auto copy = kept_copy(game, owner.id, owner.layer, entry);
    return copy && entry_exists(*copy) ? *copy : fs::path();
}

// Shared files going off: the mod's bytes in place go to its folder and the next owner's copy
// takes their place; a copy of its that waited goes to its folder too. Returns how many of its
// files move.
Result<std::size_t> plan_shared_off(const SetupGame& game, const std::vector<SharedFile>& shared,
                                    const fs::path& target, FolderChange& set, std::set<fs::path>& leaving) {
    const fs::path install = install_dir(game);
    std::size_t moved = 0;
    for (const SharedFile& file : shared) {
        const fs::path off = target / file.path.lexically_relative(install);
        if (!stands_above(file.self.layer, file.others)) {
            if (fs::path copy = existing_kept_copy(game, file.self, file.entry); !copy.empty()) {
                set.move(copy, off);
                ++moved;
            }
            continue;
        }
        const bool exists = entry_exists(file.path);
        // A file changed since the mod wrote it (a game update) is not the mod's any more.
        if (exists && !holds_bytes_of(file.path, file.self))
            continue;
        if (exists) {
            set.move(file.path, off);
            ++moved;
            leaving.insert(file.path);
        }
        if (const FileOwner* next = standing_owner(file.others)) {
            if (fs::path copy = existing_kept_copy(game, *next, file.entry); !copy.empty())
                set.move(copy, file.path, IfExists::MoveAside);
        }
    }
    return moved;
}

// Shared files coming back on: the mod's bytes go in place when it is the last writer among
// those switched on (what is there waits as its owner's copy, the game's own or no mod's in
// vorlen-originals), else they wait as its copy. Returns the files of `source` it planned.
Result<std::set<fs::path>> plan_shared_on(const SetupGame& game, const std::vector<SharedFile>& shared,
                                          const fs::path& source, FolderChange& set,
                                          std::vector<fs::path>& in_the_way) {
    const fs::path install = install_dir(game);
    std::set<fs::path> handled;
    for (const SharedFile& file : shared) {
        const fs::path off = source / file.path.lexically_relative(install);
        if (!entry_exists(off))
            continue;
        handled.insert(off);
        if (!stands_above(file.self.layer, file.others)) {
            set.keep_aside(off, TRY(kept_copy(game, file.self.id, file.self.layer, file.entry)));
            continue;
        }
        if (entry_exists(file.path)) {
            const FileOwner* top = standing_owner(file.others);
            // A file of nobody's where the mod made one is in the way, as ever.
            if (!top && !file.self.hash) {
                in_the_way.push_back(file.path);
                continue;
            }
            set.keep_aside(file.path, top ? TRY(kept_copy(game, top->id, top->layer, file.entry))
                                          : TRY(kept_copy(game, {}, 0, file.entry)));
        }
        set.move(off, file.path, IfExists::MoveAside);
    }
    return handled;
}

// The folders its install made that its files going off would leave empty go too (switching on
// brings them back whole), so none is left behind, in a linked plugins folder either.
void plan_emptied_folders(const SetupGame& game, const InstalledMod& mod, FolderChange& set,
                          std::set<fs::path>& leaving) {
    if (!mod.installed_files)
        return;
    std::vector<fs::path> folders;
    for (const std::string& entry : *mod.installed_files) {
        if (!is_folder_entry(entry))
            continue;
        // The folders that hold vorlen-disabled stay, since the files go there.
        if (auto path = mod_file_path(install_dir(game), entry);
            path && is_real_directory(*path) && !is_inside(disabled_root(game), *path))
            folders.push_back(std::move(*path));
    }
    sort_deepest_first(folders);
    for (const fs::path& folder : folders) {
        if (!holds_only(folder, leaving))
            continue;
        set.remove_entry(folder);
        leaving.insert(folder);
    }
}

// Plans switching `mod` off into `set`; `failed` is the text its failures start with.
Result<void> plan_off(const SetupGame& game, const InstalledMod& mod, FolderChange& set, const std::string& failed) {
    auto refused = [&](const Error& error) {
        return std::unexpected(Error(error.context(failed).to_string() + std::string(kNothingChanged)));
    };
    auto paths = paths_in_place(game, mod);
    if (!paths)
        return refused(paths.error());
    auto shared = shared_files_of(game, mod);
    if (!shared)
        return refused(shared.error());
    const fs::path install = install_dir(game);
    const fs::path target = disabled_mod_dir(game, mod.m.id);
    std::set<fs::path> leaving;
    std::size_t moved = TRY(plan_shared_off(game, *shared, target, set, leaving));
    std::set<fs::path> shared_paths;
    for (const SharedFile& file : *shared)
        shared_paths.insert(file.path);
    for (const fs::path& path : *paths) {
        if (shared_paths.contains(path))
            continue;
        set.move(path, target / path.lexically_relative(install));
        leaving.insert(path);
        ++moved;
    }
    if (moved == 0)
        return fail(failed + ": none of its files were found");
    plan_emptied_folders(game, mod, set, leaving);
    return {};
}

Result<void> switch_off(SetupGame& game, const InstalledMod& mod) {
    const std::string failed = fmt::format("Failed to disable mod '{}'", mod.m.id);
    auto change = std::make_unique<FolderChange>(install_dir(game));
    TRY(plan_off(game, mod, *change, failed));
    return apply_switch(game, mod, false, std::move(change), failed);
}

// Plans switching `mod` on into `set`; `failed` is the text its failures start with.
Result<void> plan_on(const SetupGame& game, const InstalledMod& mod, FolderChange& set, const std::string& failed) {
    const fs::path source = disabled_mod_dir(game, mod.m.id);
    auto shared = shared_files_of(game, mod);
    if (!shared)
        return std::unexpected(Error(shared.error().context(failed).to_string() + std::string(kNothingChanged)));
    std::vector<fs::path> in_the_way;
    const std::set<fs::path> handled = TRY(plan_shared_on(game, *shared, source, set, in_the_way));
    std::vector<fs::path> entered{source};
    plan_return(source, install_dir(game), set, in_the_way, handled, entered);
    if (!in_the_way.empty()) {
        std::string text = failed + ":";
        for (const fs::path& path : in_the_way)
            text += fmt::format("\n{} already exists", shown(path));
        return fail(text + std::string(kNothingChanged));
    }
    // The folders its files leave go in the same change, deepest first, and vorlen-disabled with
    // them when it held nothing else, so a kill never leaves them behind.
    sort_deepest_first(entered);
    for (const fs::path& folder : entered)
        set.remove_entry(folder);
    const fs::path root = disabled_root(game);
    if (holds_only(root, {source}))
        set.remove_entry(root);
    return {};
}

Result<void> switch_on(SetupGame& game, const InstalledMod& mod) {
    const std::string failed = fmt::format("Failed to enable mod '{}'", mod.m.id);
    auto change = std::make_unique<FolderChange>(install_dir(game));
    TRY(plan_on(game, mod, *change, failed));
    return apply_switch(game, mod, true, std::move(change), failed);
}

} // namespace

fs::path disabled_mod_dir(const SetupGame& game, std::string_view id) {
    return disabled_root(game) / path_from_utf8(id);
}

bool mod_enabled_on_disk(const SetupGame& game, std::string_view id) {
    // A stored relative path is never looked up in our working folder.
    if (!check_mod_id(id) || !install_path_exists(game))
        return true;
    std::error_code ec;
    fs::path folder = disabled_mod_dir(game, id);
    if (!is_real_directory(folder))
        return true;
    return fs::directory_iterator(folder, ec) == fs::directory_iterator();
}

bool mod_files_missing(const SetupGame& game, std::string_view id) {
    auto found = game.mods.find(std::string(id));
    if (found == game.mods.end() || found->second.enabled || !install_path_exists(game))
        return false;
    return mod_enabled_on_disk(game, id) && !has_files_in_folder(game, id);
}

namespace {

// The installed mod, unless it is off and its waiting files are gone.
Result<InstalledMod*> switchable(SetupGame& game, std::string_view id) {
    InstalledMod* mod = TRY(installed(game, id));
    if (mod_files_missing(game, id))
        // Observable text: keep word for word.
        return fail(fmt::format("Failed to enable mod '{}': its files are missing from {}. Remove the mod "
                                "and install it again.{}",
                                id, shown(disabled_mod_dir(game, id)), kNothingChanged));
    return mod;
}

} // namespace

Result<void> toggle_mod_enabled(SetupGame& game, std::string_view id) {
    InstalledMod* mod = TRY(switchable(game, id));
    // A copy: the change replaces the whole record of the game.
    const InstalledMod switched = *mod;
    if (mod_enabled_on_disk(game, id))
        return switch_off(game, switched);
    return switch_on(game, switched);
}

Result<void> plan_mod_toggle(FolderChange& change, SetupGame& game, std::string_view id) {
    InstalledMod* mod = TRY(switchable(game, id));
    const bool on = !mod_enabled_on_disk(game, id);
    const std::string failed = fmt::format("Failed to {} mod '{}'", on ? "enable" : "disable", id);
    if (on)
        TRY(plan_on(game, *mod, change, failed));
    else
        TRY(plan_off(game, *mod, change, failed));
    change.after_commit([originals = originals_dir(game)] { remove_empty_folders(originals); });
    mod->enabled = on;
    return {};
}

Result<InstalledMod> uninstall_mod(SetupGame& game, std::string_view id) {
    // Its folder goes even when empty (the user deleted what was in it).
    const bool folder_left = check_mod_id(id) && install_path_exists(game) &&
                             entry_exists(disabled_mod_dir(game, id));
    if (!folder_left)
        return remove_mod(game, id);
    TRY(installed(game, id));
    // The folder in vorlen-disabled goes in the same all-or-nothing change as the files in place.
    return remove_mod(game, id, {disabled_mod_dir(game, id)});
}

} // namespace vorlen
