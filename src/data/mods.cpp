// Mods in a set-up game: install a DLL or a zip, remove by `files` or by the id prefix, update.
#include "data/mods.h"

#include "data/game_setup.h"
#include "utils/dialogs.h"
#include "utils/download.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/url.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

enum class ModKind { Dll, Zip };

fs::path plugins_dir(const SetupGame& game) {
    return install_dir(game) / "BepInEx" / "plugins";
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

std::vector<std::string_view> split_components(std::string_view entry) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= entry.size(); ++i) {
        if (i < entry.size() && !is_separator(entry[i]))
            continue;
        if (i > start)
            parts.push_back(entry.substr(start, i - start));
        start = i + 1;
    }
    return parts;
}

// What the OS would have been asked to remove, for the message.
fs::path joined_as_given(const fs::path& install, std::string_view entry) {
    std::string native(entry);
    std::replace_if(native.begin(), native.end(), is_separator,
                    static_cast<char>(fs::path::preferred_separator));
    return install / path_from_utf8(native);
}

// The checks run in this order so that the first failure names what is really wrong.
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

} // namespace

Result<void> check_mod_id(std::string_view id) {
    bool bad = id.empty() || id == "." || id == ".." ||
               id.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos;
    if (bad)
        return fail(fmt::format("Invalid mod id: '{}'", id));
    return {};
}

Result<fs::path> mod_file_path(const fs::path& install, std::string_view entry) {
    auto refuse = [&](std::string reason) {
        std::string shown = path_to_utf8(joined_as_given(install, entry));
        return fail(fmt::format("Failed to remove '{}'", shown), Error(std::move(reason)));
    };
    // The OS would cut the path at a NUL and remove something else than was checked.
    if (entry.find('\0') != std::string_view::npos)
        return refuse("the path contains a NUL character");
    // A colon anywhere may start a drive on Windows ("a/C:/x" joins to "C:/x"), so none passes.
    if (entry.find(':') != std::string_view::npos ||
        (!entry.empty() && is_separator(entry.front())))
        return refuse("the path lies outside the installation directory");
    std::vector<std::string_view> kept;
    for (std::string_view part : split_components(entry)) {
        if (part == ".")
            continue;
        if (part != "..") {
            kept.push_back(part);
            continue;
        }
        if (kept.empty())
            return refuse("the path lies outside the installation directory");
        kept.pop_back();
    }
    // An entry such as "" or "a/.." would take the whole game with it.
    if (kept.empty())
        return refuse("the path names the installation directory itself");
    fs::path path = install;
    for (std::string_view part : kept)
        path /= path_from_utf8(part);
    return path;
}

std::string mod_cache_name(const SetupGame& game, const Mod& mod) {
    // The version keeps an update from being served the archive of the release it replaces.
    return fmt::format("{}_{}_{}.zip", game.game.id, mod.id, mod.version.to_string());
}

void install_mod(SetupGame& game, Mod mod) {
    auto kind = check_installable(game, mod);
    if (!kind) {
        show_error(kind.error().to_string());
        return;
    }
    fs::path plugins = plugins_dir(game);
    if (*kind == ModKind::Dll) {
        auto downloaded = download_file(mod.download, plugins / path_from_utf8(mod.id + ".dll"));
        if (!downloaded) {
            show_error(Error("Failed to download mod", downloaded.error()).to_string());
            return;
        }
    } else {
        std::string cache_name = mod_cache_name(game, mod);
        fs::path target =
            mod.extract_to_root ? install_dir(game) : plugins / path_from_utf8(mod.id);
        if (download_and_extract(mod.download, cache_name, plugins / path_from_utf8(cache_name),
                                 target))
            return;
    }
    Version version = mod.version;
    std::string id = mod.id;
    game.mods.insert_or_assign(std::move(id),
                               InstalledMod{std::move(mod), std::move(version), true});
}

Result<InstalledMod> remove_mod(SetupGame& game, std::string_view id) {
    auto found = game.mods.find(std::string(id));
    if (found == game.mods.end())
        return fail("Mod is not installed");
    const auto& files = found->second.m.files;
    if (files)
        TRY(remove_listed_files(game, *files));
    else
        TRY(remove_prefixed_files(game, id));
    InstalledMod removed = std::move(found->second);
    game.mods.erase(found);
    return removed;
}

Result<void> remove_path(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found)
        return {};
    if (ec)
        return std::unexpected(Error::from_os(ec));
    // A link goes as the link; following it could empty a folder outside the game.
    if (fs::is_directory(status))
        return platform::remove_all(path);
    fs::remove(path, ec);
    if (ec)
        return std::unexpected(Error::from_os(ec));
    return {};
}

} // namespace vorlen
