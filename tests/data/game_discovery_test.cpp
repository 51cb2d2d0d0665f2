// Finding the game: a fake home with several Steam roots and libraries, Epic manifests, Heroic's
// lists and GOG entries, built from the real files those programs wrote wherever one exists.
#include "data/game_discovery.h"

#include "data/realworld.h"
#include "support/test_support.h"
#include "utils/paths.h"

#include <fmt/format.h>

namespace vorlen {
namespace {

using testing::read_file;
using testing::realworld_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

constexpr std::string_view kName = "Desperados III";
constexpr std::string_view kAppId = "610370";

Game desperados() { return Game{.id = "Desperados3", .name = std::string(kName), .appid = std::string(kAppId), .recommended_mods = {}}; }

// A KeyValues text holding `path` as Steam writes it (backslashes doubled).
std::string vdf_escaped(const fs::path& path) {
    std::string text;
    for (char c : path_to_utf8(path)) {
        if (c == '\\' || c == '"')
            text += '\\';
        text += c;
    }
    return text;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

fs::path make_dir(const fs::path& path) {
    fs::create_directories(path);
    return path;
}

std::string manifest(std::string_view appid, std::string_view installdir) {
    return fmt::format("\"AppState\"\n{{\n\t\"appid\"\t\t\"{}\"\n\t\"name\"\t\t\"{}\"\n\t\"installdir\"\t\t\"{}\"\n}}\n",
                       appid, kName, installdir);
}

struct Found {
    std::string path;
    std::string store;
    std::string found_in;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& found) {
    return out << "{" << found.path << ", " << found.store << ", " << found.found_in << "}";
}

std::vector<Found> found(const Discovery& discovery) {
    std::vector<Found> list;
    for (const auto& candidate : discovery.candidates)
        list.push_back({path_to_utf8(candidate.path), std::string(store_name(candidate.store)), candidate.found_in});
    return list;
}

std::vector<std::string> skipped(const Discovery& discovery) {
    std::vector<std::string> texts;
    for (const auto& error : discovery.skipped)
        texts.push_back(error.to_string());
    return texts;
}

std::string s(const fs::path& path) { return path_to_utf8(path); }

class Discover : public ::testing::Test {
protected:
    TempDir m_tmp;
    fs::path m_home = m_tmp / "home";

    // The roots the platform gives for this home on Linux.
    std::vector<platform::FoundFolder> linux_roots() const {
        std::vector<platform::FoundFolder> roots;
        for (const char* below : {".steam/steam", ".local/share/Steam",
                                  ".var/app/com.valvesoftware.Steam/.local/share/Steam",
                                  "snap/steam/common/.local/share/Steam"})
            roots.push_back({m_home / below, s(m_home / below)});
        return roots;
    }

    DiscoverySources steam_only() const { return DiscoverySources{.steam_roots = linux_roots()}; }
};

TEST_F(Discover, a_home_with_several_steam_roots_and_libraries) {
    const fs::path native = make_dir(m_home / ".local/share/Steam");
    make_dir(m_home / ".steam");
    fs::create_directory_symlink(native, m_home / ".steam/steam");
    const fs::path flatpak = make_dir(m_home / ".var/app/com.valvesoftware.Steam/.local/share/Steam");
    make_dir(native / "steamapps/common");
    make_dir(flatpak / "steamapps/common");

    // Libraries whose paths hold spaces, non-ASCII letters and a backslash (legal on Linux,
    // written as an escape), one that no longer exists, and apps blocks full of numeric keys.
    const fs::path spaces = m_tmp / "Spiele Bibliothek";
    const fs::path accents = m_tmp / "Biblioth\xC3\xA8que J\xC3\xBCrgen";
    const fs::path backslash = m_tmp / "odd\\name";
    const fs::path gone = m_tmp / "unplugged drive";
    const fs::path old_form = m_tmp / "Old Library";
    // The real current-form file, its Windows paths swapped for ours.
    std::string current = read_file(realworld_file("steam/artemismanager_libraryfolders.vdf"));
    current = replaced(current, R"(C:\\Program Files (x86)\\Steam)", vdf_escaped(native));
    current = replaced(current, R"(D:\\SteamLibrary)", vdf_escaped(spaces));
    current = replaced(current, R"(E:\\SteamLibrary)", vdf_escaped(accents));
    current = replaced(current, R"(F:\\SteamLibrary)", vdf_escaped(gone));
    write_file(native / "steamapps/libraryfolders.vdf", current);
    // The Flatpak root in the old form lists a library of the native one again, and two more.
    std::string old = read_file(realworld_file("steam/issue_steamlocate-2_libraryfolders_old.vdf"));
    old = replaced(old, R"(F:\\Steam)", vdf_escaped(spaces));
    old = replaced(old, R"(E:\\Steam)", vdf_escaped(old_form));
    old = replaced(old, R"(D:\\Steam)", vdf_escaped(backslash));
    write_file(flatpak / "steamapps/libraryfolders.vdf", old);

    // The game in the second library, found through its manifest, under a folder named unlike the
    // game; a copy by name in the old-form library; a manifest in the non-ASCII library.
    write_file(spaces / "steamapps" / fmt::format("appmanifest_{}.acf", kAppId), manifest(kAppId, "Desperados3"));
    make_dir(spaces / "steamapps/common/Desperados3");
    make_dir(old_form / "steamapps/common" / kName);
    write_file(accents / "steamapps" / fmt::format("appmanifest_{}.acf", kAppId), manifest(kAppId, kName));
    make_dir(accents / "steamapps/common" / kName);
    make_dir(backslash / "steamapps/common" / kName);
    // Another game's manifest is never read for ours.
    write_file(spaces / "steamapps/appmanifest_4000.acf", "broken {");

    const auto discovery = discover_game(desperados(), steam_only());
    const std::string flatpak_list = s(flatpak / "steamapps/libraryfolders.vdf");
    EXPECT_EQ(found(discovery), (std::vector<Found>{
        {s(spaces / "steamapps/common/Desperados3"), "steam", s(spaces / "steamapps/appmanifest_610370.acf")},
        {s(accents / "steamapps/common" / kName), "steam", s(accents / "steamapps/appmanifest_610370.acf")},
        {s(old_form / "steamapps/common" / kName), "steam", flatpak_list},
        {s(backslash / "steamapps/common" / kName), "steam", flatpak_list},
    }));
    EXPECT_TRUE(discovery.skipped.empty()) << ::testing::PrintToString(skipped(discovery));
}

TEST_F(Discover, the_root_is_a_library_and_a_link_to_it_counts_once) {
    const fs::path native = make_dir(m_home / ".local/share/Steam");
    make_dir(m_home / ".steam");
    fs::create_directory_symlink(native, m_home / ".steam/steam");
    make_dir(native / "steamapps/common" / kName);
    // The same folder through the link, again listed by the root's own (old-form) list.
    write_file(native / "steamapps/libraryfolders.vdf",
               "\"LibraryFolders\" { \"1\" \"" + vdf_escaped(m_home / ".steam/steam") + "\" }");

    const auto discovery = discover_game(desperados(), steam_only());
    // Found first through ~/.steam/steam, the first root.
    EXPECT_EQ(found(discovery), (std::vector<Found>{
        {s(m_home / ".steam/steam/steamapps/common" / kName), "steam", s(m_home / ".steam/steam")}}));
}

TEST_F(Discover, real_manifests_name_the_folder_by_installdir_in_any_key_case) {
    struct Case {
        std::string file;
        Game game;
        std::string steamapps; // the folder's spelling in this library
        std::string folder;    // below steamapps/common
    };
    const Case cases[] = {
        {"steamlocate_appmanifest_4000.acf", Game{.id = "g", .name = "Garry's Mod", .appid = "4000", .recommended_mods = {}},
         "steamapps", "GarrysMod"},
        {"steamlocate_appmanifest_230410.acf", Game{.id = "w", .name = "Warframe", .appid = "230410", .recommended_mods = {}},
         "steamapps", "Warframe"},
        // 2013: "appID", and an old library's mixed-case SteamApps.
        {"issue_source1games-542_appmanifest_220_legacy.acf",
         Game{.id = "h", .name = "Half-Life 2 (Beta)", .appid = "220", .recommended_mods = {}}, "SteamApps", "Half-Life 2"},
        // The folder below common/ in another case than installdir.
        {"steamlocate_appmanifest_2519830.acf", Game{.id = "r", .name = "Neos", .appid = "2519830", .recommended_mods = {}},
         "steamapps", "resonite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir home;
        const fs::path root = home / "Steam";
        const fs::path steamapps = make_dir(root / c.steamapps);
        const fs::path acf = steamapps / fmt::format("appmanifest_{}.acf", *c.game.appid);
        fs::copy_file(realworld_file("steam/" + c.file), acf);
        make_dir(steamapps / "common" / c.folder);
        const auto discovery = discover_game(c.game, DiscoverySources{.steam_roots = {{root, "root"}}});
        EXPECT_EQ(found(discovery), (std::vector<Found>{{s(steamapps / "common" / c.folder), "steam", s(acf)}}));
    }
}

TEST_F(Discover, broken_files_are_skipped_and_the_search_goes_on) {
    const fs::path native = make_dir(m_home / ".local/share/Steam");
    const fs::path library = make_dir(m_tmp / "Library");
    const fs::path flatpak = make_dir(m_home / ".var/app/com.valvesoftware.Steam/.local/share/Steam");
    make_dir(flatpak / "steamapps");
    // A manifest cut short by a crash: the folder by name is still found in that library.
    const std::string real = read_file(realworld_file("steam/steamlocate_appmanifest_4000.acf"));
    const fs::path acf = native / "steamapps" / fmt::format("appmanifest_{}.acf", kAppId);
    write_file(acf, real.substr(0, real.find("\"UserConfig\"")));
    make_dir(native / "steamapps/common" / kName);
    // A list that does not parse, and one without the block.
    write_file(native / "steamapps/libraryfolders.vdf", "\"libraryfolders\"\n{\n\t\"1\" { \"path\" \"" +
                                                         vdf_escaped(library) + "\"\n");
    write_file(flatpak / "config/libraryfolders.vdf", "\"something\" \"else\"");
    make_dir(library / "steamapps/common" / kName);

    const auto discovery = discover_game(desperados(), steam_only());
    EXPECT_EQ(found(discovery), (std::vector<Found>{{s(native / "steamapps/common" / kName), "steam", s(native)}}));
    EXPECT_EQ(skipped(discovery), (std::vector<std::string>{
        "Failed to read '" + s(native / "steamapps/libraryfolders.vdf") +
            "': line 4: the block '1' opened on line 3 is not closed",
        "Failed to read '" + s(flatpak / "config/libraryfolders.vdf") + "': no 'libraryfolders' block",
        "Failed to read '" + s(acf) + "': line 35: the block 'AppState' opened on line 1 is not closed",
    }));
}

TEST_F(Discover, only_absolute_existing_folders_with_plain_names_count) {
    const fs::path root = make_dir(m_tmp / "Steam");
    make_dir(root / "steamapps/common");
    make_dir(m_tmp / "escape" / kName);
    // Windows paths (a Windows Steam under Wine), relative paths and names that climb out.
    std::string bh = read_file(realworld_file("steam/bhmodloaderlinux_libraryfolders.vdf"));
    write_file(root / "steamapps/libraryfolders.vdf",
               replaced(bh, "\"0\"", "\"1\" { \"path\" \"relative/lib\" } \"0\""));
    write_file(root / "steamapps" / fmt::format("appmanifest_{}.acf", kAppId), manifest(kAppId, "../../escape"));
    // A folder that is a file.
    write_file(root / "steamapps/common" / kName, "not a folder");

    DiscoverySources sources{.steam_roots = {{root, "root"}, {"relative/Steam", "relative"}}};
    sources.gog_games = {{std::string(kName), "relative/gog", "key"}};
    sources.default_library = "relative/library";
    const auto discovery = discover_game(desperados(), sources);
    EXPECT_TRUE(discovery.candidates.empty()) << ::testing::PrintToString(found(discovery));
    EXPECT_TRUE(discovery.skipped.empty()) << ::testing::PrintToString(skipped(discovery));

    Game climbing = desperados();
    climbing.name = "../escape/" + std::string(kName);
    climbing.appid = std::nullopt;
    sources.default_library = root / "steamapps/common";
    EXPECT_TRUE(discover_game(climbing, sources).candidates.empty());
}

TEST_F(Discover, epic_manifests_by_display_name_skipping_incomplete_installs) {
    const fs::path manifests = make_dir(m_tmp / "ProgramData/Epic/EpicGamesLauncher/Data/Manifests");
    const fs::path game = make_dir(m_tmp / "Epic Games" / kName);
    const fs::path stale = m_tmp / "Epic Games/old place";
    // The real fields of a base game whose MainGameAppName is empty, moved to our folder.
    std::string fields = read_file(realworld_file("epic/issue_lutris-6899_CaravanSandWitch_fields.json"));
    fields = replaced(fields, "Caravan SandWitch", kName);
    fields = replaced(fields, R"(C:\\Program Files\\Epic Games\\CaravanSandWitch)", vdf_escaped(game));
    fields = replaced(fields, "\"DisplayName\"", "\"CatalogNamespace\": \"ns1\",\n\"DisplayName\"");
    write_file(manifests / "B2C1E8A14F6E4F3B9C6D7E8F9A0B1C2D.item", fields);
    // A real manifest of another game, tab-indented, mixed separators.
    fs::copy_file(realworld_file("epic/issue_dlss-swapper-11_AShortHike_reduced.item"), manifests / "A1.item");
    // Made up from the documented fields (no real sample exists): an unfinished install of the
    // same game, a manifest left behind for a folder that is gone, a DLC, a broken file, and a
    // file of another kind.
    write_file(manifests / "C3.item", fmt::format(R"({{"DisplayName": "{}", "bIsIncompleteInstall": true,
        "InstallLocation": "{}", "CatalogNamespace": "x", "CatalogItemId": "y", "AppName": "z"}})",
                                                  kName, vdf_escaped(make_dir(m_tmp / "partial"))));
    write_file(manifests / "D4.item", fmt::format(R"({{"DisplayName": "{}", "InstallLocation": "{}"}})", kName,
                                                  vdf_escaped(stale)));
    write_file(manifests / "E5.item", fmt::format(R"({{"DisplayName": "{} - Money for the Vultures",
        "InstallLocation": "{}", "AppCategories": ["addons"]}})", kName, vdf_escaped(game)));
    write_file(manifests / "F6.item", "{\"DisplayName\": ");
    write_file(manifests / "notes.txt", "{");

    const auto discovery = discover_game(desperados(), DiscoverySources{.epic_manifests = manifests});
    const fs::path item = manifests / "B2C1E8A14F6E4F3B9C6D7E8F9A0B1C2D.item";
    EXPECT_EQ(found(discovery), (std::vector<Found>{{s(game), "epic", s(item)}}));
    ASSERT_EQ(discovery.candidates.size(), 1u);
    EXPECT_EQ(discovery.candidates[0].epic,
              (EpicIds{"ns1", "9327ca5d08bb4af99017cb458c2f9396", "e1f0b4ad4b16426e991276aceb81bbe2"}));
    ASSERT_EQ(discovery.skipped.size(), 1u);
    EXPECT_THAT(discovery.skipped[0].to_string(),
                ::testing::StartsWith("Failed to read '" + s(manifests / "F6.item") + "': "));

    // No launcher installed: no folder, nothing to report.
    EXPECT_TRUE(discover_game(desperados(), DiscoverySources{.epic_manifests = m_tmp / "none"}).skipped.empty());
}

TEST_F(Discover, heroic_lists_native_and_flatpak) {
    const fs::path native = make_dir(m_home / ".config/heroic");
    const fs::path flatpak = make_dir(m_home / ".var/app/com.heroicgameslauncher.hgl/config/heroic");
    const fs::path epic_game = make_dir(m_home / "Games/Heroic/Desperados3Epic");
    const fs::path gog_game = make_dir(m_home / "Games/Heroic" / kName);
    // The real Legendary list (keyed by app name; this one has no title), with an entry made up
    // from Legendary's documented fields added.
    std::string legendary = read_file(realworld_file("heroic/issue_bakkesmod-injector-28_legendary_installed_reduced.json"));
    legendary = replaced(legendary, "\"Sugar\": {", fmt::format(R"("Lemon": {{"app_name": "Lemon", "title": "{}",
        "install_path": "{}", "is_dlc": false}},
  "LemonDlc": {{"title": "{}", "install_path": "{}", "is_dlc": true}},
  "Sugar": {{)", kName, vdf_escaped(epic_game), kName, vdf_escaped(m_home)));
    write_file(native / "legendaryConfig/legendary/installed.json", legendary);
    // gog_store/installed.json, made up from Heroic's InstalledInfo type (no real copy exists).
    write_file(flatpak / "gog_store/installed.json", fmt::format(R"({{"installed": [
        {{"platform": "windows", "executable": "", "install_path": "{}", "install_size": "5.03 GiB",
          "is_dlc": false, "version": "1.0", "appName": "1270339137", "installedDLCs": []}},
        {{"platform": "windows", "install_path": "{}", "is_dlc": false, "appName": "1"}}]}})",
                                                                 vdf_escaped(gog_game), vdf_escaped(m_home / "Games/Other")));
    write_file(native / "gog_store/installed.json", "[broken");

    const auto discovery = discover_game(desperados(), DiscoverySources{.heroic_configs = {native, flatpak}});
    EXPECT_EQ(found(discovery), (std::vector<Found>{
        {s(epic_game), "heroic", s(native / "legendaryConfig/legendary/installed.json")},
        {s(gog_game), "heroic", s(flatpak / "gog_store/installed.json")},
    }));
    ASSERT_EQ(discovery.skipped.size(), 1u);
    EXPECT_THAT(discovery.skipped[0].to_string(),
                ::testing::StartsWith("Failed to read '" + s(native / "gog_store/installed.json") + "': "));
}

// Heroic writes the folder the player typed, a separator at the end included; the page would show
// it, and a GOG folder would not be found by its name.
TEST_F(Discover, heroic_paths_lose_a_trailing_separator) {
    const fs::path config = make_dir(m_tmp / "heroic");
    const fs::path epic_game = make_dir(m_tmp / "Games" / "Desperados3Epic");
    const fs::path gog_game = make_dir(m_tmp / "Games" / kName);
    std::vector<std::string> endings{"/", "//"};
    if (fs::path::preferred_separator == '\\')
        endings.push_back("\\");
    for (const std::string& ending : endings) {
        SCOPED_TRACE(ending);
        std::string legendary = read_file(realworld_file("heroic/issue_bakkesmod-injector-28_legendary_installed_reduced.json"));
        legendary = replaced(legendary, "\"Sugar\": {", fmt::format(R"("Lemon": {{"app_name": "Lemon", "title": "{}",
        "install_path": "{}", "is_dlc": false}},
  "Sugar": {{)", kName, vdf_escaped(s(epic_game) + ending)));
        write_file(config / "legendaryConfig" / "legendary" / "installed.json", legendary);
        // gog_store/installed.json, made up from Heroic's InstalledInfo type (no real copy exists).
        write_file(config / "gog_store" / "installed.json",
                   fmt::format(R"({{"installed": [{{"platform": "windows", "install_path": "{}", "is_dlc": false}}]}})",
                               vdf_escaped(s(gog_game) + ending)));
        const auto discovery = discover_game(desperados(), DiscoverySources{.heroic_configs = {config}});
        EXPECT_EQ(found(discovery), (std::vector<Found>{
            {s(epic_game), "heroic", s(config / "legendaryConfig" / "legendary" / "installed.json")},
            {s(gog_game), "heroic", s(config / "gog_store" / "installed.json")},
        }));
    }
}

TEST_F(Discover, stores_in_order_without_repeats_then_the_default) {
    const fs::path steam = make_dir(m_tmp / "Steam");
    make_dir(steam / "steamapps/common" / kName);
    const fs::path gog = make_dir(m_tmp / "GOG Games" / kName);
    const fs::path manifests = make_dir(m_tmp / "Manifests");
    const fs::path epic = make_dir(m_tmp / "Epic" / kName);
    write_file(manifests / "1.item", fmt::format(R"({{"DisplayName": "{}", "InstallLocation": "{}"}})", kName, vdf_escaped(epic)));
    const fs::path heroic = make_dir(m_tmp / "heroic");
    write_file(heroic / "gog_store/installed.json",
               fmt::format(R"({{"installed": [{{"install_path": "{}"}}]}})", vdf_escaped(gog)));
    const fs::path library = make_dir(m_tmp / "Default/steamapps/common");

    DiscoverySources sources{
        .steam_roots = {{steam, "steam root"}},
        .gog_games = {{"Desperados", m_tmp / "GOG Games", "other"}, {std::string(kName), gog, "gog key"}},
        .epic_manifests = manifests,
        .heroic_configs = {heroic},
        .default_library = library,
    };
    // GOG's folder again through Heroic, and the default library's folder missing: neither shows.
    EXPECT_EQ(found(discover_game(desperados(), sources)), (std::vector<Found>{
        {s(steam / "steamapps/common" / kName), "steam", "steam root"},
        {s(gog), "gog", "gog key"},
        {s(epic), "epic", s(manifests / "1.item")},
    }));

    make_dir(library / kName);
    auto all = found(discover_game(desperados(), sources));
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.back(), (Found{s(library / kName), "default", s(library)}));

    // The default's folder already found as a Steam install is listed once, as Steam.
    sources.steam_roots = {{m_tmp / "Default", "default root"}};
    sources.gog_games.clear();
    sources.epic_manifests.reset();
    sources.heroic_configs.clear();
    EXPECT_EQ(found(discover_game(desperados(), sources)),
              (std::vector<Found>{{s(library / kName), "steam", "default root"}}));
}

TEST_F(Discover, find_candidate_matches_the_same_folder_by_canonical_path) {
    const fs::path game = make_dir(m_tmp / "Steam/steamapps/common" / kName);
    fs::create_directory_symlink(m_tmp / "Steam", m_tmp / "link");
    const auto discovery = discover_game(desperados(), DiscoverySources{.steam_roots = {{m_tmp / "Steam", "root"}}});
    for (const fs::path& path : {game, m_tmp / "link/steamapps/common" / kName, game / "", game / ".." / kName}) {
        SCOPED_TRACE(s(path));
        auto match = find_candidate(discovery.candidates, path);
        ASSERT_TRUE(match);
        EXPECT_EQ(match->store, Store::Steam);
    }
    EXPECT_FALSE(find_candidate(discovery.candidates, m_tmp / "Steam"));
    EXPECT_FALSE(find_candidate(discovery.candidates, m_tmp / "missing"));
}

} // namespace
} // namespace vorlen
