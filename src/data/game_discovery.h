// Finding where a game is installed: Steam libraries, GOG Galaxy, the Epic Games Launcher and
// Heroic, each read from the files and registry entries those programs keep.
#pragma once

#include "data/records.h"
#include "utils/error.h"
#include "utils/platform/platform.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

enum class Store { Steam, Gog, Epic, Heroic, Default };

/// "steam", "gog", "epic", "heroic" or "default".
std::string_view store_name(Store store);

/// The ids the Epic Games Launcher starts a game by, from its .item manifest.
struct EpicIds {
    std::string catalog_namespace;
    std::string catalog_item_id;
    std::string app_name;

    bool operator==(const EpicIds&) const = default;
};

/// An existing folder where the game may be installed.
struct GameCandidate {
    std::filesystem::path path;
    Store store;
    /// The file or registry key that named the folder: Steam's appmanifest or library list, the
    /// GOG registry key, the Epic manifest, Heroic's installed.json.
    std::string found_in;
    std::optional<EpicIds> epic; // Epic installs only
};

/// A game as GOG Galaxy records it in the registry.
struct GogEntry {
    std::string name;
    std::filesystem::path path;
    std::string found_in;
};

/// Where to look. system_sources() gives this machine's; tests build their own.
struct DiscoverySources {
    std::vector<platform::FoundFolder> steam_roots;
    std::vector<GogEntry> gog_games;
    std::optional<std::filesystem::path> epic_manifests; // the folder of *.item files
    std::vector<std::filesystem::path> heroic_configs;   // Heroic's configuration folders
    std::filesystem::path default_library;               // empty: none
};

/// This machine's places: the platform's Steam roots and Heroic folders, GOG's registry entries
/// (HKLM\SOFTWARE\WOW6432Node\GOG.com\Games\*: gameName, path), Epic's
/// %ProgramData%\Epic\EpicGamesLauncher\Data\Manifests, and the default Steam library.
DiscoverySources system_sources();

struct Discovery {
    /// Best first, each an existing folder, no folder twice.
    std::vector<GameCandidate> candidates;
    /// Why a source was passed over (a broken or unreadable file); the search went on without it.
    std::vector<Error> skipped;
};

/// The folders where `game` may be installed, in this order: Steam (each root in turn, the root
/// first as a library of its own, then the libraries its libraryfolders.vdf lists; in each,
/// steamapps/common/<installdir> from appmanifest_<appid>.acf, else steamapps/common/<name>), GOG
/// entries whose name is the game's, Epic manifests whose DisplayName is the game's and that are
/// complete installs, Heroic installs whose title is the game's (GOG installs, which have no
/// title there, by their folder's name), and last the default Steam library's <name> folder.
Discovery discover_game(const Game& game, const DiscoverySources& sources);

/// The candidate for `folder` (the same folder by canonical path), if any.
std::optional<GameCandidate> find_candidate(const std::vector<GameCandidate>& candidates,
                                            const std::filesystem::path& folder);

} // namespace vorlen
