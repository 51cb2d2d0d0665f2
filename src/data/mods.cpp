// Mods in a set-up game: install a DLL or a zip, remove by `files` or by the id prefix, update.
#include "data/mods.h"

#include "data/game_setup.h"
#include "utils/download.h"
#include "utils/download_cache.h"
#include "utils/files.h"
#include "utils/paths.h"
#include "utils/relative_path.h"
#include "utils/url.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <system_error>
#include <vector>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

enum class ModKind { Dll, Zip };

fs::path plugins_dir(const SetupGame& game) {
    return install_dir(game) / "BepInEx" / "plugins";
}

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

Result<void> remove_listed_files(const SetupGame& game, const std::vector<std::string>& files) {
    fs::path install = install_dir(game);
    // Every entry is checked before anything is removed, so a hostile list removes nothing.
    std::vector<fs::path> paths;
    for (const std::string& entry : files)
        paths.push_back(TRY(mod_file_path(install, entry)));
    for (const fs::path& path : paths)
        TRY_CTX(remove_path(path), fmt::format("Failed to remove '{}'", path_to_utf8(path)));
    return {};
}

Result<void> remove_prefixed_files(const SetupGame& game, std::string_view id) {
    for (const fs::path& path : TRY(prefix_matches(game, id)))
        TRY_CTX(remove_path(path), fmt::format("Failed to remove '{}'", path_to_utf8(path)));
    return {};
}

bool is_folder_entry(std::string_view entry) { return !entry.empty() && is_path_separator(entry.back()); }

// The files first, then the folders the install made, innermost first and only when empty:
// whatever else the user or the mod put there stays.
Result<void> remove_installed_files(const SetupGame& game, const std::vector<std::string>& entries) {
    fs::path install = install_dir(game);
    // Every entry is checked before anything is removed: data.json may have been edited by hand.
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    for (const std::string& entry : entries)
        (is_folder_entry(entry) ? folders : files).push_back(TRY(mod_file_path(install, entry)));
    for (const fs::path& path : files)
        TRY_CTX(remove_path(path), fmt::format("Failed to remove '{}'", path_to_utf8(path)));
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(folder, ec)) && fs::is_empty(folder, ec))
            fs::remove(folder, ec);
    }
    return {};
}

// Relative to the game folder with "/", folders ending in "/", as installed_files keeps them.
std::string installed_entry(const fs::path& install, const fs::path& path, bool folder) {
    // An install path stored with a trailing separator by an older vorlen would make every entry
    // start with "..".
    std::string entry = generic_utf8(path.lexically_relative(without_trailing_separator(install)));
    if (folder)
        entry += '/';
    return entry;
}

std::vector<std::string> installed_entries(const fs::path& install,
                                           const std::vector<fs::path>& created_before,
                                           const Extracted& extracted) {
    std::set<std::string> entries;
    for (const fs::path& folder : created_before) {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(folder, ec)))
            entries.insert(installed_entry(install, folder, true));
    }
    for (const fs::path& folder : extracted.folders)
        entries.insert(installed_entry(install, folder, true));
    for (const fs::path& file : extracted.files)
        entries.insert(installed_entry(install, file, false));
    return {entries.begin(), entries.end()};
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

Result<void> install_mod(SetupGame& game, Mod mod) {
    auto kind = TRY(check_installable(game, mod));
    fs::path plugins = plugins_dir(game);
    // Either download may create the plugins folder and its parent; the record says so.
    const std::vector<fs::path> created = missing_folders(plugins);
    Extracted extracted;
    if (kind == ModKind::Dll) {
        fs::path dll = plugins / path_from_utf8(mod.id + ".dll");
        TRY_CTX(download_file(mod.download, dll), "Failed to download mod");
        extracted.files.push_back(std::move(dll));
    } else {
        std::string cache_name = mod_cache_name(game, mod);
        fs::path target =
            mod.extract_to_root ? install_dir(game) : plugins / path_from_utf8(mod.id);
        extracted = TRY(download_and_extract(mod.download, cache_name, plugins / path_from_utf8(cache_name), target));
    }
    Version version = mod.version;
    std::string id = mod.id;
    game.mods.insert_or_assign(
        std::move(id), InstalledMod{.m = std::move(mod),
                                    .version = std::move(version),
                                    .enabled = true,
                                    .installed_files = installed_entries(install_dir(game), created, extracted)});
    return {};
}

Result<InstalledMod> remove_mod(SetupGame& game, std::string_view id) {
    auto found = game.mods.find(std::string(id));
    if (found == game.mods.end())
        return fail("Mod is not installed");
    // What the install wrote decides, whatever a later release lists; records from before it
    // was kept use the metadata's rule.
    const auto& installed = found->second.installed_files;
    const auto& files = found->second.m.files;
    if (installed)
        TRY(remove_installed_files(game, *installed));
    else if (files)
        TRY(remove_listed_files(game, *files));
    else
        TRY(remove_prefixed_files(game, id));
    InstalledMod removed = std::move(found->second);
    game.mods.erase(found);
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

Failures remove_all_mods(SetupGame& game) {
    std::vector<std::string> ids;
    for (const auto& [id, mod] : game.mods)
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    Failures failures;
    for (const std::string& id : ids) {
        const InstalledMod& mod = game.mods.at(id);
        // A record of the id-prefix rule has its files in the plugins folder; when that folder
        // is gone, nothing of the mod is left to remove.
        if (!mod.installed_files && !mod.m.files && !entry_exists(plugins_dir(game))) {
            game.mods.erase(id);
            continue;
        }
        // Observable text: keep word for word.
        if (auto removed = remove_mod(game, id); !removed)
            failures.push_back(Error(fmt::format("Failed to remove mod '{}'", id), std::move(removed).error()));
    }
    return failures;
}

} // namespace vorlen
