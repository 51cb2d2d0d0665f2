// Mods in a set-up game: install a DLL or a zip, remove by `files` or by the id prefix, update.
#include "data/mods.h"

#include "data/game_change.h"
#include "data/game_setup.h"
#include "data/mod_switch.h"
#include "data/shared_files.h"
#include "data/verify.h"
#include "utils/download.h"
#include "utils/download_cache.h"
#include "utils/files.h"
#include "utils/hash.h"
#include "utils/paths.h"
#include "utils/progress.h"
#include "utils/relative_path.h"
#include "utils/url.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

namespace vorlen {

namespace fs = std::filesystem;

namespace {


// What the OS would have been asked to remove, for the message.
fs::path joined_as_given(const fs::path& install, std::string_view entry) {
    std::string native(entry);
    std::replace_if(native.begin(), native.end(), is_path_separator,
                    static_cast<char>(fs::path::preferred_separator));
    return install / path_from_utf8(native);
}

// The checks run in this order so that the first failure names what is really wrong.
// Observable texts in the checks and refusals below: keep word for word.
Result<ModKind> check_installable(const SetupGame& game, const Mod& mod) {
    if (game.mods.contains(mod.id))
        return fail("Mod already installed");
    TRY(check_mod_id(mod.id));
    auto url = split_url(mod.download);
    if (!url)
        return fail(fmt::format("Invalid download url: '{}'", mod.download), url.error());
    if (!url->path.starts_with('/'))
        return fail(fmt::format("Invalid download url (no file): '{}'", mod.download));
    std::string_view segment = url->path;
    segment.remove_prefix(segment.rfind('/') + 1);
    if (segment.size() >= 4 && segment.ends_with(".dll"))
        return ModKind::Dll;
    if (segment.size() >= 4 && segment.ends_with(".zip"))
        return ModKind::Zip;
    return fail(fmt::format(
        "Unrecognized file type in download URL: {}\nValid types are only .zip and .dll",
        mod.download));
}

// Entries of a longer installed id (FooExtras when removing Foo) belong to that mod.
bool belongs_to_longer_id(std::string_view name, const std::vector<std::string>& longer_ids) {
    return std::any_of(longer_ids.begin(), longer_ids.end(),
                       [&](const std::string& other) { return name.starts_with(other); });
}

} // namespace

Result<std::vector<fs::path>> prefix_matches(const SetupGame& game, std::string_view id) {
    std::vector<std::string> longer_ids;
    for (const auto& [other, installed] : game.mods) {
        if (other.size() > id.size() && other.starts_with(id))
            longer_ids.push_back(other);
    }
    std::vector<fs::path> matches;
    std::error_code ec;
    for (fs::directory_iterator it(plugins_dir(game), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = to_valid_utf8(path_to_utf8(it->path().filename()));
        if (name.starts_with(id) && !belongs_to_longer_id(name, longer_ids))
            matches.push_back(it->path());
    }
    if (ec)
        return fail_os("Failed to list files in plugins directory", ec);
    return matches;
}

bool is_folder_entry(std::string_view entry) { return !entry.empty() && is_path_separator(entry.back()); }

namespace {

// Relative to the game folder with "/", folders ending in "/", as installed_files keeps them.
std::string installed_entry(const fs::path& install, const fs::path& path, bool folder) {
    // An install path stored with a trailing separator by an older vorlen would make every entry
    // start with "..".
    std::string entry = generic_utf8(path.lexically_relative(without_trailing_separator(install)));
    if (folder)
        entry += '/';
    return entry;
}

// What one change does to files that other owners want too, collected while it is planned.
struct SharedPlan {
    std::set<fs::path> leaving;                                  // kept copies moved or removed
    std::set<fs::path> arriving;                                 // copies kept from now on
    std::map<std::string, std::vector<std::string>> shared_with; // other mod id -> its files
    std::vector<ReplacedFile> replaced;                          // the installing mod's
    FileSums sums;                                               // what the install writes
};

std::string removal_label(const fs::path& path) { return fmt::format("Failed to remove '{}'", path_to_utf8(path)); }

Result<void> remove_kept(FolderChange& change, const fs::path& copy, SharedPlan& plan) {
    if (!entry_exists(copy) || plan.leaving.contains(copy))
        return {};
    TRY(change.remove(copy, removal_label(copy)));
    plan.leaving.insert(copy);
    return {};
}

enum class LeftInPlace { NotShared, Stays, Goes };

// The file `entry` at `path` as the mod leaves it: its own kept copy goes; when its bytes are the
// ones in place, the next owner's copy takes their place, or the file goes when none is left.
// A file that no longer holds what the mod wrote (a game update) is left alone.
Result<LeftInPlace> plan_leaving_file(FolderChange& change, const SetupGame& game, const InstalledMod& mod,
                                      const std::string& entry, const fs::path& path, SharedPlan& plan) {
    const std::vector<FileOwner> others = file_owners(game, entry, mod.m.id, plan.leaving);
    const ReplacedFile* mine = replaced_entry(mod, entry);
    if (others.empty() && !mine) {
        // A record rewritten by a vorlen that did not keep replaced_files still gets the kept
        // original back: it is never worse than no file at all.
        const fs::path original = TRY(kept_copy(game, {}, 0, entry));
        if (!entry_exists(original) || plan.leaving.contains(original) || !mod_enabled_on_disk(game, mod.m.id))
            return LeftInPlace::NotShared;
        change.move(original, path, IfExists::MoveAside);
        plan.leaving.insert(original);
        return LeftInPlace::Stays;
    }
    const int layer = mine ? mine->layer : 0;
    TRY(remove_kept(change, TRY(kept_copy(game, mod.m.id, layer, entry)), plan));
    const bool last_mod = std::none_of(others.begin(), others.end(), [](const FileOwner& o) { return !o.id.empty(); });
    const bool exists = entry_exists(path);
    if (!mod_enabled_on_disk(game, mod.m.id)) {
        // Switched off over a file changed since, the mod left a kept original that is older
        // than what is there now; the last mod to go takes it.
        if (last_mod) {
            const fs::path original = TRY(kept_copy(game, {}, 0, entry));
            if (!exists && entry_exists(original) && !plan.leaving.contains(original)) {
                change.move(original, path);
                plan.leaving.insert(original);
            }
            TRY(remove_kept(change, original, plan));
        }
        return LeftInPlace::Stays;
    }
    if (!stands_above(layer, others))
        return LeftInPlace::Stays;
    const FileOwner self{.id = mod.m.id, .layer = layer, .enabled = true,
                         .hash = mine ? std::optional(mine->hash) : std::nullopt};
    if (exists && !holds_bytes_of(path, self)) {
        // With no mod left that wants it, a kept original is older than what is there now.
        if (last_mod)
            TRY(remove_kept(change, TRY(kept_copy(game, {}, 0, entry)), plan));
        return LeftInPlace::Stays;
    }
    if (const FileOwner* next = standing_owner(others)) {
        fs::path copy = TRY(kept_copy(game, next->id, next->layer, entry));
        if (entry_exists(copy) && !plan.leaving.contains(copy)) {
            change.move(copy, path, IfExists::MoveAside);
            plan.leaving.insert(copy);
            return LeftInPlace::Stays;
        }
    }
    if (exists)
        TRY(change.remove(path, removal_label(path)));
    return LeftInPlace::Goes;
}

// Folders of vorlen-originals that the change leaves empty go with it.
Result<void> plan_originals_cleanup(FolderChange& change, const SetupGame& game, SharedPlan& plan) {
    const std::set<fs::path> files = plan.leaving;
    for (const fs::path& folder : emptied_originals_folders(game, plan.leaving, plan.arriving))
        TRY(change.remove(folder, removal_label(folder), files));
    return {};
}

// What the install wrote: its files, then its folders, innermost first, that would be left empty.
Result<void> plan_installed_files(FolderChange& change, const SetupGame& game, const InstalledMod& mod,
                                  const std::set<fs::path>& keep, SharedPlan& plan) {
    const std::vector<std::string>& entries = *mod.installed_files;
    fs::path install = install_dir(game);
    // Every entry is checked before anything is planned: data.json may have been edited by hand.
    std::vector<std::pair<std::string, fs::path>> files;
    std::vector<fs::path> folders;
    for (const std::string& entry : entries) {
        fs::path path = TRY(mod_file_path(install, entry));
        if (is_folder_entry(entry))
            folders.push_back(std::move(path));
        else
            files.emplace_back(entry, std::move(path));
    }
    std::set<fs::path> removed;
    for (const auto& [entry, path] : files) {
        if (keep.contains(path))
            continue;
        LeftInPlace left = TRY(plan_leaving_file(change, game, mod, entry, path, plan));
        if (left == LeftInPlace::Stays)
            continue;
        if (left == LeftInPlace::NotShared) {
            if (!entry_exists(path))
                continue;
            TRY(change.remove(path, removal_label(path)));
        }
        removed.insert(path);
    }
    sort_deepest_first(folders);
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (keep.contains(folder) || !fs::is_directory(fs::symlink_status(folder, ec)) || !holds_only(folder, removed))
            continue;
        TRY(change.remove(folder, removal_label(folder)));
        removed.insert(folder);
    }
    return {};
}

// The folders that removing the installed mod `id` by its rule would take.
Result<std::vector<fs::path>> removal_folders(const SetupGame& game, const InstalledMod& installed,
                                              std::string_view id) {
    fs::path install = install_dir(game);
    std::vector<fs::path> folders;
    if (installed.installed_files) {
        for (const std::string& entry : *installed.installed_files) {
            if (is_folder_entry(entry))
                folders.push_back(TRY(mod_file_path(install, entry)));
        }
        return folders;
    }
    std::vector<fs::path> roots;
    if (installed.m.files) {
        for (const std::string& entry : *installed.m.files)
            roots.push_back(TRY(mod_file_path(install, entry)));
    } else {
        roots = TRY(prefix_matches(game, id));
    }
    for (const fs::path& root : roots) {
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(root, ec)))
            continue;
        folders.push_back(root);
        for (fs::recursive_directory_iterator it(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                folders.push_back(it->path());
        }
    }
    return folders;
}

// Plans removing the installed mod `id` by its rule: what its install wrote, else the metadata's
// `files`, else the id prefix in the plugins folder. Entries in `keep` stay (an update's own).
Result<void> plan_removal(FolderChange& change, const SetupGame& game, const InstalledMod& installed,
                          std::string_view id, SharedPlan& plan, const std::set<fs::path>& keep = {}) {
    if (installed.installed_files)
        return plan_installed_files(change, game, installed, keep, plan);
    std::vector<fs::path> paths;
    if (installed.m.files) {
        fs::path install = install_dir(game);
        // Every entry is checked before anything is planned, so a hostile list removes nothing.
        for (const std::string& entry : *installed.m.files)
            paths.push_back(TRY(mod_file_path(install, entry)));
    } else {
        paths = TRY(prefix_matches(game, id));
    }
    for (const fs::path& path : paths)
        TRY(change.remove(path, fmt::format("Failed to remove '{}'", path_to_utf8(path)), keep));
    return {};
}

std::vector<std::string> installed_entries(const fs::path& install, const Extracted& placed) {
    std::set<std::string> entries;
    for (const fs::path& folder : placed.folders)
        entries.insert(installed_entry(install, folder, true));
    for (const fs::path& file : placed.files)
        entries.insert(installed_entry(install, file, false));
    return {entries.begin(), entries.end()};
}

// Each file below `staged` with where placing it at `target` puts it.
std::vector<std::pair<fs::path, fs::path>> staged_files(const fs::path& staged, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(staged, ec)))
        return {{staged, target}};
    std::vector<std::pair<fs::path, fs::path>> files;
    for (fs::recursive_directory_iterator it(staged, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_directory(ec) || it->is_symlink(ec))
            files.emplace_back(it->path(), target / fs::relative(it->path(), staged));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The files of `mod` that others want too: what is in place moves to where its owner's copy
// waits (the game's own or no mod's to vorlen-originals), and the mod is recorded as the last
// writer. `replaced` is the record of the release an update replaces.
Result<void> plan_shared_install(FolderChange& change, const SetupGame& game, const Mod& mod,
                                 const std::optional<InstalledMod>& replaced, const fs::path& staged,
                                 const fs::path& target, SharedPlan& plan) {
    const fs::path install = install_dir(game);
    // The staged files were hashed for the record already.
    auto staged_hash = [&](const std::string& entry, const fs::path& from) -> Result<std::string> {
        if (auto known = plan.sums.find(entry); known != plan.sums.end())
            return known->second.hash;
        return hash_file(from);
    };
    for (const auto& [from, to] : staged_files(staged, target)) {
        const std::string entry = installed_entry(install, to, false);
        const std::vector<FileOwner> others = file_owners(game, entry, mod.id, plan.leaving);
        const bool owned_before = replaced && owns_file(*replaced, entry);
        const int layer_before = owned_before ? layer_of(*replaced, entry) : 0;
        std::error_code ec;
        // What an earlier step of the same change removes is not in the way.
        const bool exists = entry_exists(to) && !change.removes(to);
        if (exists && fs::is_directory(fs::symlink_status(to, ec)))
            continue; // a folder in the way is moved aside by place() as ever
        if (!exists && others.empty())
            continue;
        if (owned_before && stands_above(layer_before, others)) {
            // The update's bytes take the place of its own.
            if (layer_before > 0)
                plan.replaced.push_back({entry, TRY(staged_hash(entry, from)), layer_before});
            continue;
        }
        if (owned_before)
            TRY(remove_kept(change, TRY(kept_copy(game, mod.id, layer_before, entry)), plan));
        if (exists) {
            const FileOwner* top = standing_owner(others);
            fs::path away = top ? TRY(kept_copy(game, top->id, top->layer, entry)) : TRY(kept_copy(game, {}, 0, entry));
            change.move(to, away);
            plan.arriving.insert(away);
        }
        int below = 0;
        for (const FileOwner& other : others) {
            below = std::max(below, other.layer);
            if (!other.id.empty() && !owned_before)
                plan.shared_with[other.id].push_back(entry);
        }
        plan.replaced.push_back({entry, TRY(staged_hash(entry, from)), below + 1});
    }
    return {};
}

} // namespace

Result<StagedRelease> stage_release(FolderChange& change, const SetupGame& game, const Mod& mod, ModKind kind) {
    const fs::path install = install_dir(game);
    if (kind == ModKind::Dll) {
        fs::path staged = TRY_CTX(change.staged(mod.id + ".dll"), "Failed to download mod");
        TRY_CTX(download_file(mod.download, staged, sha256_check(mod.download, mod.sha256, nullptr)),
                "Failed to download mod");
        return StagedRelease{staged, plugins_dir(game) / path_from_utf8(mod.id + ".dll")};
    }
    std::string cache_name = mod_cache_name(game, mod);
    fs::path staged = TRY_CTX(change.staged(mod.id), "Failed to extract");
    fs::path download_path = TRY_CTX(change.staged(cache_name), "Failed to download");
    (void)TRY(download_and_extract(mod.download, cache_name, download_path, staged, install, mod.sha256));
    return StagedRelease{staged, mod.extract_to_root ? install : plugins_dir(game) / path_from_utf8(mod.id)};
}

namespace {

// Downloads (and for a zip, extracts) the mod into the change's staging folder and plans putting
// it in place, after taking the files of the release it replaces, if any. Returns what the
// install will have created.
Result<Extracted> stage_mod(FolderChange& change, const SetupGame& game, const Mod& mod, ModKind kind,
                            const std::optional<InstalledMod>& replaced, SharedPlan& plan) {
    const auto [staged, target] = TRY(stage_release(change, game, mod, kind));
    plan.sums = TRY(staged_file_sums(staged, target, install_dir(game)));
    if (!replaced) {
        TRY(plan_shared_install(change, game, mod, replaced, staged, target, plan));
        return change.place(staged, target);
    }
    // The new release's own files replace the old ones in place; the rest of the old go.
    const std::set<fs::path> keep = FolderChange::destinations(staged, target);
    TRY(plan_removal(change, game, *replaced, mod.id, plan, keep));
    TRY(plan_shared_install(change, game, mod, replaced, staged, target, plan));
    Extracted placed = TRY(change.place(staged, target));
    // Folders the old release made and the new one goes on using stay the install's.
    for (const fs::path& folder : TRY(removal_folders(game, *replaced, mod.id))) {
        if (keep.contains(folder))
            placed.folders.push_back(folder);
    }
    return placed;
}

// Observable text: keep word for word.
SharedNotices shared_notices(const SetupGame& game, const Mod& mod, const SharedPlan& plan) {
    SharedNotices notices;
    for (const auto& [other, entries] : plan.shared_with) {
        std::string files;
        for (const std::string& entry : entries)
            files += (files.empty() ? "" : ", ") + entry;
        notices.push_back(fmt::format("{} replaced files that {} also installed: {}", mod.name,
                                      game.mods.at(other).m.name, files));
    }
    return notices;
}

// An update of a switched-off mod: the old release's folder in vorlen-disabled and what it left in
// place go, and the new release waits in that folder, switched off, in the same change. Returns
// what the install made, as paths in place (the folders that are not there in place).
Result<Extracted> stage_switched_off(FolderChange& change, const SetupGame& game, const Mod& mod, ModKind kind,
                                     const std::optional<InstalledMod>& replaced, SharedPlan& plan) {
    const fs::path install = install_dir(game);
    const fs::path off = disabled_mod_dir(game, mod.id);
    const auto [staged, target] = TRY(stage_release(change, game, mod, kind));
    // Under the entries they will have in place once switched on, as Verify looks them up.
    plan.sums = TRY(staged_file_sums(staged, target, install));
    const fs::path target_off = off / target.lexically_relative(install);
    if (replaced)
        TRY(plan_removal(change, game, *replaced, mod.id, plan));
    // What the new release puts where the old one was stays planned as a placement.
    TRY(change.remove(off, fmt::format("Failed to remove '{}'", path_to_utf8(off)),
                      FolderChange::destinations(staged, target_off)));
    Extracted placed_off = TRY(change.place(staged, target_off));
    Extracted placed;
    for (const fs::path& file : placed_off.files)
        placed.files.push_back(install / file.lexically_relative(off));
    for (const fs::path& folder : placed_off.folders) {
        const fs::path relative = folder.lexically_relative(off);
        if (!relative.empty() && relative != "." && !entry_exists(install / relative))
            placed.folders.push_back(install / relative);
    }
    return placed;
}

// Stages and plans placing `mod` into `change`; `replaced` is the record an update replaces
// (`off`: the mod ends switched off, waiting in vorlen-disabled). Returns the record it leads to.
Result<InstalledMod> plan_install(FolderChange& change, const SetupGame& game, Mod mod, ModKind kind,
                                  const std::optional<InstalledMod>& replaced, bool off, SharedPlan& plan) {
    auto placed = off ? stage_switched_off(change, game, mod, kind, replaced, plan)
                      : stage_mod(change, game, mod, kind, replaced, plan);
    if (!placed) {
        // Only the staging folder was written to; it goes with the change.
        if (placed.error().message().starts_with("Failed to extract"))
            return fail(placed.error().to_string() + std::string(kNothingChanged));
        return std::unexpected(std::move(placed).error());
    }
    Version version = mod.version;
    std::string download = mod.download;
    std::optional<std::string> sha256 = mod.sha256;
    return InstalledMod{.m = std::move(mod),
                        .version = std::move(version),
                        .enabled = !off,
                        .installed_files = installed_entries(install_dir(game), *placed),
                        .replaced_files = plan.replaced.empty() ? std::nullopt
                                                                : std::optional(std::move(plan.replaced)),
                        .file_sums = std::move(plan.sums),
                        .installed_from = std::move(download),
                        .installed_sha256 = std::move(sha256)};
}

// Stages, places and records `mod`; `replaced` is the record an update replaces (`off`: that
// mod is switched off, and stays so).
Result<SharedNotices> install_staged(SetupGame& game, Mod mod, ModKind kind,
                                     const std::optional<InstalledMod>& replaced, bool off,
                                     std::string_view change_kind, std::string action) {
    const std::string id = mod.id;
    auto change = std::make_unique<FolderChange>(install_dir(game));
    SharedPlan plan;
    SharedNotices notices;
    auto record = plan_install(*change, game, mod, kind, replaced, off, plan);
    if (record) {
        notices = shared_notices(game, mod, plan);
        if (auto cleaned = plan_originals_cleanup(*change, game, plan); !cleaned)
            record = std::unexpected(std::move(cleaned).error());
    }
    if (!record)
        return std::unexpected(std::move(record).error());
    ChangeTag tag{std::string(change_kind), id, std::move(action), game, game};
    tag.after.mods.insert_or_assign(id, std::move(*record));
    Progress::global().phase(ProgressPhase::Save, std::nullopt);
    if (auto applied = apply_change(std::move(change), std::move(tag), game); !applied)
        return fail(fmt::format("Failed to install '{}'", id), std::move(applied).error());
    return notices;
}

bool any_listed_file_exists(const fs::path& install, const std::vector<std::string>& entries) {
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
        if (is_folder_entry(entry))
            return false;
        auto path = mod_file_path(install, entry);
        return path && entry_exists(*path);
    });
}

} // namespace

Result<void> check_mod_id(std::string_view id) {
    if (!is_plain_name(id))
        return fail(fmt::format("Invalid mod id: '{}'", id));
    return {};
}

Result<fs::path> mod_file_path(const fs::path& install, std::string_view entry) {
    auto refuse = [&](std::string reason) {
        std::string shown = path_to_utf8(joined_as_given(install, entry));
        return fail(fmt::format("Failed to remove '{}'", shown), Error(std::move(reason)));
    };
    auto path = resolve_relative(entry);
    if (!path) {
        if (path.error() == PathFault::Nul)
            return refuse("the path contains a NUL character");
        if (path.error() == PathFault::Reserved)
            return refuse("Windows reserves the name for a device");
        return refuse("the path lies outside the installation directory");
    }
    // An entry such as "" or "a/.." would take the whole game with it.
    if (path->components.empty())
        return refuse("the path names the installation directory itself");
    fs::path joined = install;
    for (const std::string& part : path->components)
        joined /= path_from_utf8(part);
    return joined;
}

std::string mod_cache_name(const SetupGame& game, const Mod& mod) {
    // The version keeps an update from being served the archive of the release it replaces.
    return fmt::format("{}_{}_{}.zip", game.game.id, mod.id, mod.version.to_string());
}

Result<SharedNotices> install_mod(SetupGame& game, Mod mod) {
    auto kind = TRY(check_installable(game, mod));
    std::string action = fmt::format("installing {} {}", mod.id, mod.version.to_string());
    return install_staged(game, std::move(mod), kind, std::nullopt, false, change_kind::kInstall,
                          std::move(action));
}

Result<SharedNotices> update_mod(SetupGame& game, std::string_view id) {
    auto found = game.mods.find(std::string(id));
    if (found == game.mods.end())
        return fail("Mod is not installed");
    InstalledMod installed = found->second;
    Mod mod = installed.m;
    // Checked as for an install into the game without it: an update replaces what is there.
    SetupGame without = game;
    without.mods.erase(std::string(id));
    auto kind = TRY(check_installable(without, mod));
    // The old release's entries are checked before anything is downloaded.
    {
        FolderChange probe(install_dir(game));
        SharedPlan unused;
        TRY(plan_removal(probe, game, installed, id, unused));
    }
    const bool off = !mod_enabled_on_disk(game, id);
    std::string action = fmt::format("updating {} to {}", mod.id, mod.version.to_string());
    return install_staged(game, std::move(mod), kind, installed, off, change_kind::kUpdate, std::move(action));
}

Result<InstalledMod> remove_mod(SetupGame& game, std::string_view id, const std::vector<fs::path>& with) {
    auto found = game.mods.find(std::string(id));
    if (found == game.mods.end())
        return fail("Mod is not installed");
    auto change = std::make_unique<FolderChange>(install_dir(game));
    SharedPlan plan;
    TRY(plan_removal(*change, game, found->second, id, plan));
    for (const fs::path& path : with) {
        TRY(change->remove(path, fmt::format("Failed to remove '{}'", path_to_utf8(path))));
        // The folder that held it goes too once it is empty (vorlen-disabled without a mod).
        change->after_commit([parent = path.parent_path()] { remove_if_empty(parent); });
    }
    TRY(plan_originals_cleanup(*change, game, plan));
    InstalledMod removed = found->second;
    ChangeTag tag{std::string(change_kind::kRemove), std::string(id), fmt::format("removing {}", id), game, game};
    tag.after.mods.erase(std::string(id));
    TRY(apply_change(std::move(change), std::move(tag), game));
    return removed;
}

bool has_files_in_folder(const SetupGame& game, std::string_view id) {
    auto found = game.mods.find(std::string(id));
    if (found == game.mods.end())
        return false;
    const InstalledMod& mod = found->second;
    const fs::path install = install_dir(game);
    if (mod.installed_files)
        return any_listed_file_exists(install, *mod.installed_files);
    if (mod.m.files)
        return any_listed_file_exists(install, *mod.m.files);
    auto matches = prefix_matches(game, id);
    return matches && !matches->empty();
}

namespace {

SharedPlan shared_plan_from(const PlannedShares& shares) {
    SharedPlan plan;
    plan.leaving = shares.leaving;
    plan.arriving = shares.arriving;
    return plan;
}

void keep_shares(const SharedPlan& plan, PlannedShares& shares) {
    shares.leaving = plan.leaving;
    shares.arriving = plan.arriving;
}

} // namespace

Result<void> plan_mod_removal(FolderChange& change, SetupGame& game, std::string_view id, PlannedShares& shares) {
    auto found = game.mods.find(std::string(id));
    if (found == game.mods.end())
        return fail("Mod is not installed");
    SharedPlan plan = shared_plan_from(shares);
    TRY(plan_removal(change, game, found->second, id, plan));
    // Its folder in vorlen-disabled goes too, even when empty.
    if (check_mod_id(id) && install_path_exists(game)) {
        const fs::path off = disabled_mod_dir(game, id);
        if (entry_exists(off)) {
            TRY(change.remove(off, removal_label(off)));
            change.after_commit([parent = off.parent_path()] { remove_if_empty(parent); });
        }
    }
    keep_shares(plan, shares);
    game.mods.erase(found);
    return {};
}

Result<SharedNotices> plan_mod_install(FolderChange& change, SetupGame& game, Mod mod, bool on,
                                       PlannedShares& shares) {
    SetupGame without = game;
    without.mods.erase(mod.id);
    const ModKind kind = TRY(check_installable(without, mod));
    std::optional<InstalledMod> replaced;
    if (auto found = game.mods.find(mod.id); found != game.mods.end())
        replaced = found->second;
    const bool was_off = replaced && !mod_enabled_on_disk(game, mod.id);
    SharedPlan plan = shared_plan_from(shares);
    const std::string id = mod.id;
    InstalledMod record = TRY(plan_install(change, game, mod, kind, replaced, !on, plan));
    if (on && was_off) {
        // The old release waited in vorlen-disabled; the new one goes in place instead.
        const fs::path off = disabled_mod_dir(game, id);
        TRY(change.remove(off, removal_label(off)));
        change.after_commit([parent = off.parent_path()] { remove_if_empty(parent); });
    }
    SharedNotices notices = shared_notices(game, mod, plan);
    keep_shares(plan, shares);
    game.mods.insert_or_assign(id, std::move(record));
    return notices;
}

Result<void> plan_shares_cleanup(FolderChange& change, const SetupGame& game, const PlannedShares& shares) {
    SharedPlan plan = shared_plan_from(shares);
    return plan_originals_cleanup(change, game, plan);
}

Result<void> plan_removal_of_all_mods(FolderChange& change, SetupGame& after) {
    std::vector<std::string> ids;
    for (const auto& [id, mod] : after.mods)
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    // Each mod is planned against those not planned yet, so a shared file is dealt with once.
    SharedPlan plan;
    for (const std::string& id : ids) {
        const InstalledMod mod = after.mods.at(id);
        // A record of the id-prefix rule has its files in the plugins folder; when that folder
        // is gone, nothing of the mod is left to remove.
        if (!mod.installed_files && !mod.m.files && !entry_exists(plugins_dir(after)))
            continue;
        // Observable text: keep word for word.
        std::string context = fmt::format("Failed to remove mod '{}'", id);
        change.set_context(context);
        TRY_CTX(plan_removal(change, after, mod, id, plan), context);
        after.mods.erase(id);
    }
    TRY(plan_originals_cleanup(change, after, plan));
    change.set_context({});
    after.mods.clear();
    return {};
}

} // namespace vorlen
