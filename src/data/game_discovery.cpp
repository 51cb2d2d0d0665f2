// Finding the game's installation folders in the records of Steam, GOG Galaxy, Epic and Heroic.
#include "data/game_discovery.h"

#include "data/json.h"
#include "data/key_values.h"
#include "utils/files.h"
#include "utils/paths.h"
#include "utils/relative_path.h"
#include "utils/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

// On 64-bit Windows, WOW6432Node holds the registry keys of 32-bit programs.
constexpr std::string_view kGogGamesKey = R"(SOFTWARE\WOW6432Node\GOG.com\Games)";

std::string shown(const fs::path& path) { return path_to_utf8(path); }

// Observable texts in the skipped sources below (log lines): keep word for word.
[[nodiscard]] Result<std::string> read_record(const fs::path& path) {
    // The added context puts the file's path in front of the cause, since the error may end up in
    // the skipped list, far from the code that knew the path.
    return TRY_CTX(read_whole_file(path), fmt::format("Failed to read '{}'", shown(path)));
}

// Reading and parsing fail with the same outer text; only the inner cause tells an unreadable file
// from a malformed one.
[[nodiscard]] Result<std::vector<KeyValue>> read_key_values_file(const fs::path& path) {
    auto text = TRY(read_record(path));
    return TRY_CTX(parse_key_values(text), fmt::format("Failed to read '{}'", shown(path)));
}

// Drops a UTF-8 byte order mark before parsing. The view points into the text read above, which
// therefore has to stay alive until the parse is done.
[[nodiscard]] Result<Json> read_json_file(const fs::path& path) {
    auto text = TRY(read_record(path));
    std::string_view body = text;
    if (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    return TRY_CTX(parse_json(body), fmt::format("Failed to read '{}'", shown(path)));
}

// Old Linux libraries have "SteamApps", and folders below common/ may differ in case from the
// manifest's installdir; the exact name is tried first.
std::optional<fs::path> child_ignoring_case(const fs::path& folder, std::string_view name) {
    // A name from a record (installdir, the game's name) must stay one folder below its parent.
    if (!is_plain_name(name))
        return std::nullopt;
    fs::path exact = folder / path_from_utf8(name);
    std::error_code ec;
    // With the error code form, a folder that cannot be examined counts as absent instead of
    // throwing, and the slower scan below gets its turn.
    if (fs::exists(exact, ec))
        return exact;
    // A folder that cannot be opened gives no iterations, and an error midway ends the loop, so
    // both come out as not found. If several entries differ only in case, the first one in
    // directory order is taken.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (same_key(path_to_utf8(it->path().filename()), name))
            return it->path();
    }
    return std::nullopt;
}

// Paths from records written on another system (a Windows Steam under Wine lists "Z:\home\..."),
// or relative ones, never name a folder here: a relative one would be taken from our working folder.
std::optional<fs::path> usable_path(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    fs::path path = path_from_utf8(text);
    path.make_preferred();
    if (!path.is_absolute())
        return std::nullopt;
    // Heroic keeps the folder as the player typed it, a separator at the end included.
    return without_trailing_separator(std::move(path));
}

// Gathers the candidates for one game. Each source method reads its own records and hands folders
// to add, which drops duplicates across all sources through m_seen; since the first find wins, the
// order in which the methods are called decides which store a shared folder is credited to.
class Search {
public:
    // Only a reference is kept, so the game must outlive the search.
    explicit Search(const Game& game) : m_game(game) {}

    // The one way into the candidates: the folder must exist, and its identity must be new. A
    // folder found again is dropped with its store, record and Epic ids.
    void add(fs::path path, Store store, std::string found_in, std::optional<EpicIds> epic = {}) {
        if (!is_existing_directory(path))
            return;
        std::string identity = platform::path_identity(path);
        // An empty identity means the folder could not be told apart from others, so it is left
        // out. Otherwise insert both tests and records it, and reports false when it was already
        // there.
        if (identity.empty() || !m_seen.insert(std::move(identity)).second)
            return;
        m_result.candidates.push_back({std::move(path), store, std::move(found_in), std::move(epic)});
    }

    // A record that cannot be used is noted and the search goes on, so one damaged file does not
    // hide games found elsewhere.
    void skip(Error error) { m_result.skipped.push_back(std::move(error)); }

    void steam(const std::vector<platform::FoundFolder>& roots);
    void gog(const std::vector<GogEntry>& entries);
    void epic(const fs::path& manifests);
    void heroic(const fs::path& config);

    // Moves the result out, so it has to be the last call on a search.
    Discovery take() { return std::move(m_result); }

private:
    struct Library {
        fs::path path;
        std::string found_in;
    };

    std::vector<Library> libraries_listed_in(const fs::path& root);
    void steam_library(const Library& library);

    const Game& m_game;
    Discovery m_result;
    std::set<std::string> m_seen;
};

// steamapps/libraryfolders.vdf in every client; current clients also keep config/.
std::vector<Search::Library> Search::libraries_listed_in(const fs::path& steamapps) {
    // The argument is the steamapps folder itself: the fallback below goes up one level to reach
    // config/ beside it.
    fs::path list = steamapps / "libraryfolders.vdf";
    if (!is_existing_file(list))
        list = steamapps.parent_path() / "config" / "libraryfolders.vdf";
    // No list at all is not reported: the root is already in the caller's libraries and is
    // searched anyway.
    if (!is_existing_file(list))
        return {};
    auto keys = read_key_values_file(list);
    if (!keys) {
        skip(keys.error());
        return {};
    }
    // The pointer leads into keys, which must stay alive while the entries are read.
    const KeyValue* root = find_key(*keys, "libraryfolders");
    if (!root || !root->is_block()) {
        skip(Error(fmt::format("Failed to read '{}'", shown(list)), Error("no 'libraryfolders' block")));
        return {};
    }
    std::vector<Library> libraries;
    // Only numbered keys at the top are libraries (numbers inside "apps" are app ids). The old
    // layout gives the path as the value, the current one as a block with "path".
    for (const KeyValue& entry : root->children) {
        if (!all_digits(entry.key))
            continue;
        // An entry that is not a block holds its text directly, so the old layout needs no lookup.
        // A block without "path" gives null and is passed over.
        const std::string* text = entry.is_block() ? entry.find_text("path") : &*entry.text;
        if (!text)
            continue;
        if (auto path = usable_path(*text))
            libraries.push_back({std::move(*path), shown(list)});
    }
    return libraries;
}

// Looks in two ways: by the folder the app manifest names, then by the game's own name below
// common/. The manifest goes first so that, when both lead to one folder, add keeps the manifest
// as the place it was found.
void Search::steam_library(const Library& library) {
    auto steamapps = child_ignoring_case(library.path, "steamapps");
    if (!steamapps)
        return;
    auto common = child_ignoring_case(*steamapps, "common");
    // The app id becomes part of a file name, so anything but digits is refused before it can add
    // separators or dots to the path.
    if (m_game.appid && all_digits(*m_game.appid)) {
        const fs::path manifest = *steamapps / fmt::format("appmanifest_{}.acf", *m_game.appid);
        if (is_existing_file(manifest)) {
            auto keys = read_key_values_file(manifest);
            // state and installdir point into keys and are both null when the file could not be
            // read, which is why the chain below tests keys first and reports the real cause.
            const KeyValue* state = keys ? find_key(*keys, "AppState") : nullptr;
            const std::string* installdir = state ? state->find_text("installdir") : nullptr;
            if (!keys)
                skip(keys.error());
            else if (!installdir || installdir->empty())
                skip(Error(fmt::format("Failed to read '{}'", shown(manifest)), Error("no 'installdir'")));
            else if (common) {
                // A manifest may outlast its folder; a missing folder is no error and simply gives
                // no candidate.
                if (auto folder = child_ignoring_case(*common, *installdir))
                    add(std::move(*folder), Store::Steam, shown(manifest));
            }
        }
    }
    // This also runs when the manifest was missing, unreadable or led nowhere, so a game without
    // an app id can still be found.
    if (!common || m_game.name.empty())
        return;
    if (auto folder = child_ignoring_case(*common, m_game.name))
        add(std::move(*folder), Store::Steam, library.found_in);
}

// Collects the libraries of all roots before searching any, then searches each distinct one once.
void Search::steam(const std::vector<platform::FoundFolder>& roots) {
    std::vector<Library> libraries;
    for (const auto& root : roots) {
        if (!root.path.is_absolute())
            continue;
        // A folder counts as Steam only when it has steamapps (steamlocate's rule too).
        auto steamapps = child_ignoring_case(root.path, "steamapps");
        if (!steamapps || !is_existing_directory(*steamapps))
            continue;
        // The root goes in ahead of the libraries it lists, so when its own list names it again,
        // the root's found_in is the one kept.
        libraries.push_back({root.path, root.found_in});
        for (auto& listed : libraries_listed_in(*steamapps))
            libraries.push_back(std::move(listed));
    }
    // ~/.steam/steam is usually a link to another root, and every root lists itself: each library
    // is searched once, where it was first found.
    std::set<std::string> searched;
    for (const auto& library : libraries) {
        // Compared by identity and not by text, as two spellings or a link can lead to one
        // library.
        std::string identity = platform::path_identity(library.path);
        if (identity.empty() || !searched.insert(std::move(identity)).second)
            continue;
        steam_library(library);
    }
}

void Search::gog(const std::vector<GogEntry>& entries) {
    for (const auto& entry : entries) {
        // Names must match exactly, case included; GOG's title is the only link between an entry
        // and the game.
        if (entry.name == m_game.name && entry.path.is_absolute())
            add(entry.path, Store::Gog, entry.found_in);
    }
}

// A missing member and one of another type both give empty text, so callers need one check:
// usable_path, for one, refuses it.
std::string json_text(const Json& object, const char* key) {
    auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// The type is tested first because get<bool> throws on anything but a boolean. A missing flag
// reads as false, so an entry without "is_dlc" is taken as a game.
bool json_true(const Json& object, const char* key) {
    auto member = object.find(key);
    return member != object.end() && member->is_boolean() && member->get<bool>();
}

// Reads one manifest per installed item and matches on DisplayName. A manifest that does not parse
// is noted and the rest are still read.
void Search::epic(const fs::path& manifests) {
    if (!is_existing_directory(manifests))
        return;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(manifests, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".item" && is_existing_file(it->path()))
            files.push_back(it->path());
    }
    // Directory order is arbitrary; the answer should not be.
    std::sort(files.begin(), files.end());
    // When two manifests name the same folder, the one whose path sorts first supplies the ids,
    // which keeps the result the same from run to run.
    for (const auto& file : files) {
        auto item = read_json_file(file);
        if (!item) {
            skip(item.error());
            continue;
        }
        if (!item->is_object() || json_text(*item, "DisplayName") != m_game.name)
            continue;
        if (json_true(*item, "bIsIncompleteInstall"))
            continue;
        auto path = usable_path(json_text(*item, "InstallLocation"));
        if (!path)
            continue;
        // The ids are taken as they stand and may be empty; a missing one does not drop the
        // folder.
        EpicIds ids{json_text(*item, "CatalogNamespace"), json_text(*item, "CatalogItemId"),
                    json_text(*item, "AppName")};
        add(std::move(*path), Store::Epic, shown(file), std::move(ids));
    }
}

// Reads two independent records. A failure in the first is noted and the second is still read, so
// the early returns belong only to the last part.
void Search::heroic(const fs::path& config) {
    // Epic games through Legendary: an object keyed by app name, each with a title.
    const fs::path legendary = config / "legendaryConfig" / "legendary" / "installed.json";
    if (is_existing_file(legendary)) {
        auto installed = read_json_file(legendary);
        if (!installed)
            skip(installed.error());
        else if (installed->is_object()) {
            for (const auto& [name, entry] : installed->items()) {
                if (!entry.is_object() || json_true(entry, "is_dlc") || json_text(entry, "title") != m_game.name)
                    continue;
                if (auto path = usable_path(json_text(entry, "install_path")))
                    add(std::move(*path), Store::Heroic, shown(legendary));
            }
        }
    }
    // GOG games: {"installed": [...]} without titles; the folder Heroic made is named after it.
    const fs::path gog = config / "gog_store" / "installed.json";
    if (is_existing_file(gog)) {
        auto installed = read_json_file(gog);
        if (!installed) {
            skip(installed.error());
            return;
        }
        // Anything but an object is mapped to end(), so the next check covers a wrong top level, a
        // missing "installed" and a member that is no array.
        auto list = installed->is_object() ? installed->find("installed") : installed->end();
        if (list == installed->end() || !list->is_array())
            return;
        for (const auto& entry : *list) {
            if (!entry.is_object() || json_true(entry, "is_dlc"))
                continue;
            auto path = usable_path(json_text(entry, "install_path"));
            // With no title to compare, the last part of the path stands in for it: "/games/Foo"
            // matches a game named "Foo", while "/games/foo" does not.
            if (path && path_to_utf8(path->filename()) == m_game.name)
                add(std::move(*path), Store::Heroic, shown(gog));
        }
    }
}

// Turns each subkey into an entry only when it has both a name and a usable absolute folder; other
// subkeys are passed over without an error.
std::vector<GogEntry> gog_registry_games() {
    std::vector<GogEntry> games;
    for (const auto& id : platform::registry_subkeys(platform::RegistryRoot::LocalMachine, kGogGamesKey)) {
        const std::string key = fmt::format("{}\\{}", kGogGamesKey, id);
        auto value = [&](std::string_view name) {
            return platform::registry_text(platform::RegistryRoot::LocalMachine, key, name);
        };
        auto name = value("gameName");
        if (!name)
            continue;
        std::optional<fs::path> path;
        if (auto text = value("path"))
            path = usable_path(*text);
        if (!path) {
            // Without a usable "path", the program's folder is used: "C:\Games\Foo\Foo.exe" gives
            // "C:\Games\Foo".
            if (auto exe = value("exe"); exe && usable_path(*exe))
                path = usable_path(*exe)->parent_path();
        }
        if (path)
            games.push_back({std::move(*name), std::move(*path), fmt::format("HKEY_LOCAL_MACHINE\\{}", key)});
    }
    return games;
}

} // namespace

std::string_view store_name(Store store) {
    switch (store) {
    case Store::Steam: return "steam";
    case Store::Gog: return "gog";
    case Store::Epic: return "epic";
    case Store::Heroic: return "heroic";
    case Store::Default: return "default";
    }
    // Reached only by a value outside the enumerators. With no default label in the switch, a
    // compiler can still warn when a new store is not handled.
    return "default";
}

// Everything that depends on this machine's setup is gathered here, so discover_game can be run on
// other sources, such as folders made for a test.
DiscoverySources system_sources() {
    DiscoverySources sources;
    sources.steam_roots = platform::steam_roots();
    sources.gog_games = gog_registry_games();
    if (auto program_data = platform::program_data_folder())
        sources.epic_manifests = *program_data / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests";
    sources.heroic_configs = platform::heroic_config_folders();
    sources.default_library = platform::default_steam_library();
    return sources;
}

// The order of the calls is the order of preference: a folder known to both Steam and Heroic is
// listed once, as Steam. The default library comes last, so it adds only a folder that no record
// led to.
Discovery discover_game(const Game& game, const DiscoverySources& sources) {
    Search search(game);
    search.steam(sources.steam_roots);
    search.gog(sources.gog_games);
    if (sources.epic_manifests)
        search.epic(*sources.epic_manifests);
    for (const auto& config : sources.heroic_configs)
        search.heroic(config);
    // No library (no home folder): a bare name would be looked up in the working folder.
    if (sources.default_library.is_absolute() && is_plain_name(game.name))
        search.add(sources.default_library / path_from_utf8(game.name), Store::Default,
                   shown(sources.default_library));
    return search.take();
}

// Matches by identity, so a folder spelled differently from the candidate's path can still be
// recognised. The result is a copy and does not depend on the list.
std::optional<GameCandidate> find_candidate(const std::vector<GameCandidate>& candidates,
                                            const fs::path& folder) {
    const std::string identity = platform::path_identity(folder);
    // Without this check, a folder that cannot be identified would equal any candidate whose
    // identity is also empty, for instance one deleted since the search.
    if (identity.empty())
        return std::nullopt;
    for (const auto& candidate : candidates) {
        if (platform::path_identity(candidate.path) == identity)
            return candidate;
    }
    return std::nullopt;
}

} // namespace vorlen
