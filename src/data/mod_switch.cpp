// Per-mod switches, built on move sets so that a switch that fails half way puts everything back.
#include "data/mod_switch.h"

#include "data/game_setup.h"
#include "data/mods.h"
#include "utils/files.h"
#include "utils/moves.h"
#include "utils/paths.h"
#include "utils/relative_path.h"
#include "utils/scratch_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDisabledFolder = "vorlen-disabled";

bool is_real_directory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

fs::path disabled_root(const SetupGame& game) {
    return install_dir(game) / "BepInEx" / path_from_utf8(kDisabledFolder);
}

// A scratch folder the switches never fill (they refuse instead of moving aside), but a move set
// needs one; removal fills it.
fs::path scratch_dir(const SetupGame& game) {
    return disabled_root(game) / kRemovingName;
}

std::string shown(const fs::path& path) { return "'" + path_to_utf8(path) + "'"; }

Result<InstalledMod*> installed(SetupGame& game, std::string_view id) {
    TRY(check_mod_id(id));
    auto found = game.mods.find(std::string(id));
    if (found == game.mods.end())
        return fail("Mod is not installed");
    return &found->second;
}

bool inside(const fs::path& path, const fs::path& folder) {
    auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

// The mod's entries in place, by the rule its removal uses: what its install wrote, else its
// `files` list, else the id prefix in the plugins folder. The folders an install made stay (the
// first install makes BepInEx/plugins itself); an entry inside another one travels with it.
Result<std::vector<fs::path>> paths_in_place(const SetupGame& game, const InstalledMod& mod) {
    std::vector<fs::path> paths;
    const auto& listed = mod.installed_files ? mod.installed_files : mod.m.files;
    if (listed) {
        for (const std::string& entry : *listed) {
            if (mod.installed_files && !entry.empty() && is_path_separator(entry.back()))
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
        if (outermost.empty() || !inside(path, outermost.back()))
            outermost.push_back(path);
    }
    return outermost;
}

// Everything below `from` that must go back to the same place below `to`: a folder missing there
// goes back whole, one that is there is entered, anything else there is in the way.
void plan_return(const fs::path& from, const fs::path& to, MoveSet& set,
                 std::vector<fs::path>& in_the_way) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(from, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        fs::path target = to / entry.filename();
        if (!entry_exists(target))
            set.move(entry, target);
        else if (is_real_directory(entry) && is_real_directory(target))
            plan_return(entry, target, set, in_the_way);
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
    fs::remove(folder, ec); // only succeeds when empty
}

// Observable text: keep word for word (the texts of this file's failures).
Error with_outcome(Error error, const MoveSet& set) {
    if (set.incomplete())
        return error;
    return Error(error.to_string() + "\n\nNothing was changed.");
}

// The journal's tag of a switch; switch_action() reads it back.
constexpr std::string_view kSwitchOff = "disable";
constexpr std::string_view kSwitchOn = "enable";

std::string journal_tag(std::string_view action, std::string_view id) {
    return fmt::format("{} mod {}", action, id);
}

Result<void> move_all(MoveSet& set, const std::optional<fs::path>& journal, const std::string& tag,
                      const std::string& failed) {
    if (auto applied = set.apply(journal, tag); !applied)
        return std::unexpected(with_outcome(applied.error().context(failed), set));
    if (auto committed = set.commit(); !committed)
        return std::unexpected(with_outcome(committed.error().context(failed), set));
    return {};
}

Result<void> switch_off(SetupGame& game, InstalledMod& mod,
                        const std::optional<fs::path>& journal) {
    const std::string failed = fmt::format("Failed to disable mod '{}'", mod.m.id);
    auto paths = paths_in_place(game, mod);
    if (!paths)
        return std::unexpected(Error(paths.error().context(failed).to_string() +
                                     "\n\nNothing was changed."));
    if (paths->empty())
        return fail(failed + ": none of its files were found");
    const fs::path install = install_dir(game);
    const fs::path target = disabled_mod_dir(game, mod.m.id);
    MoveSet set(scratch_dir(game));
    for (const fs::path& path : *paths)
        set.move(path, target / path.lexically_relative(install));
    TRY(move_all(set, journal, journal_tag(kSwitchOff, mod.m.id), failed));
    mod.enabled = false;
    return {};
}

Result<void> switch_on(SetupGame& game, InstalledMod& mod, const std::optional<fs::path>& journal) {
    const std::string failed = fmt::format("Failed to enable mod '{}'", mod.m.id);
    const fs::path source = disabled_mod_dir(game, mod.m.id);
    MoveSet set(scratch_dir(game));
    std::vector<fs::path> in_the_way;
    plan_return(source, install_dir(game), set, in_the_way);
    if (!in_the_way.empty()) {
        std::string text = failed + ":";
        for (const fs::path& path : in_the_way)
            text += fmt::format("\n{} already exists", shown(path));
        return fail(text + "\n\nNothing was changed.");
    }
    TRY(move_all(set, journal, journal_tag(kSwitchOn, mod.m.id), failed));
    remove_empty_folders(source);
    std::error_code ec;
    fs::remove(disabled_root(game), ec);
    mod.enabled = true;
    return {};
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

Result<void> toggle_mod_enabled(SetupGame& game, std::string_view id,
                                const std::optional<fs::path>& journal) {
    InstalledMod* mod = TRY(installed(game, id));
    if (mod_enabled_on_disk(game, id))
        return switch_off(game, *mod, journal);
    return switch_on(game, *mod, journal);
}

Result<void> disable_mod(SetupGame& game, std::string_view id,
                         const std::optional<fs::path>& journal) {
    InstalledMod* mod = TRY(installed(game, id));
    if (!mod_enabled_on_disk(game, id))
        return {};
    return switch_off(game, *mod, journal);
}

std::optional<std::string> switch_action(std::string_view tag) {
    for (auto [action, doing] : {std::pair{kSwitchOff, "switching off"}, std::pair{kSwitchOn, "switching on"}}) {
        const std::string prefix = journal_tag(action, "");
        if (!tag.starts_with(prefix))
            continue;
        const std::string_view id = tag.substr(prefix.size());
        if (!check_mod_id(id))
            return std::nullopt;
        return fmt::format("{} mod {}", doing, id);
    }
    return std::nullopt;
}

Result<InstalledMod> uninstall_mod(SetupGame& game, std::string_view id) {
    if (mod_enabled_on_disk(game, id))
        return remove_mod(game, id);
    TRY(installed(game, id));
    // The folder in vorlen-disabled goes in the same all-or-nothing change as the files in place.
    InstalledMod removed = TRY(remove_mod(game, id, {disabled_mod_dir(game, id)}));
    std::error_code ec;
    fs::remove(disabled_root(game), ec);
    return removed;
}

} // namespace vorlen
