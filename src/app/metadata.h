// The metadata repository: downloading meta.json and the per-game files, selecting a game.
#pragma once

#include "app/app.h"
#include "data/records.h"
#include "utils/error.h"
#include "utils/questions.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

/// https://host[:port] from VORLEN_META_HOST (default https://raw.githubusercontent.com).
std::string metadata_host();

/// Downloads and reads meta.json; empty (and logged) on failure.
std::optional<Metadata> fetch_metadata();

/// Makes `id` the selected game: detection (which may ask about a foreign mod loader), refresh of
/// installed mods, the per-game file. Returns detection's failed removals, for report_failures.
[[nodiscard]] Failures select_game(App& app, std::string_view id, Questions& questions);

/// At start: selects the stored selection when it names a set-up game, else the first one.
[[nodiscard]] Failures select_initial_game(App& app, Questions& questions);

/// Replaces each installed mod's `m` with the map's record of the same id.
void refresh_installed_mods(SetupGame& game, const std::unordered_map<std::string, Mod>& mods);

} // namespace vorlen
