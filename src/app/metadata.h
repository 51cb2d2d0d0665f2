// The metadata repository: downloading meta.json and the per-game files, selecting a game.
#pragma once

#include "app/app.h"
#include "app/metadata_store.h"
#include "app/self_update.h"
#include "data/records.h"
#include "utils/error.h"
#include "utils/questions.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

/// https://host[:port] from VORLEN_META_HOST (default https://raw.githubusercontent.com).
std::string metadata_host();

/// Makes `id` the selected game (none when no game of that id is set up) and detects what its
/// folder holds, which may ask about a foreign mod loader. Touches no metadata: the caller follows
/// it with refresh_selected_game. Returns detection's failed removals, for report_failures.
[[nodiscard]] Failures select_game(App& app, std::string_view id, Questions& questions);

/// At start: selects the stored selection when it names a set-up game, else the first one, as
/// select_game does.
[[nodiscard]] Failures select_initial_game(App& app, Questions& questions);

/// Whether refresh_selected_game may download the game's own file when this run has none for it.
enum class GameFile { Fetch, Skip };

/// Replaces the selected game's installed mods' records with the metadata's: the common list,
/// then the game's own file, downloaded first where `game_file` is Fetch and none was had (then
/// kept in the stored copy too, when this run's fetch succeeded). A failed download is only
/// logged. Blocking when it downloads.
void refresh_selected_game(App& app, GameFile game_file);

/// A download of the whole metadata: meta.json and the files of the set-up games.
struct FetchedMetadata {
    Metadata metadata;
    StoredMetadata files; // as downloaded
    bool complete = true; // every game's own file was had too
};

/// The game ids whose own files a fetch downloads: those of the set-up games.
std::vector<std::string> set_up_game_ids(const App& app);

/// Downloads meta.json and each game's own file; empty when meta.json cannot be had. Logs each
/// failure ("Failed to get metadata: ", "Failed to parse metadata: ", "Failed to get game
/// mods: ", "Failed to parse game mods: "). Blocking; call without the application lock.
std::optional<FetchedMetadata> download_metadata(const std::vector<std::string>& game_ids);

/// What swapping in fresh metadata leaves to show, without the lock.
struct SwappedIn {
    std::vector<platform::MessageBoxSpec> notices; // the first time fresh metadata arrives
    std::optional<UpdateOffer> offer;              // likewise, when updates are checked
    Failures failures;                             // of select_game's detection
    bool record_changed = false;                   // notices were recorded as shown: save
};

/// Puts fresh metadata in place and refreshes the selected game's installed mods (select_game).
[[nodiscard]] SwappedIn swap_in_metadata(App& app, FetchedMetadata fetched, Questions& questions);

/// Writes the stored copy for the next start; a failure is only logged.
void store_metadata(const std::filesystem::path& data_file, const StoredMetadata& files);

/// Replaces each installed mod's `m` with the map's record of the same id.
void refresh_installed_mods(SetupGame& game, const std::unordered_map<std::string, Mod>& mods);

} // namespace vorlen
