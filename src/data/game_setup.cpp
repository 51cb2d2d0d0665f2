// The set-up game's installation folder, and finding the game in the default Steam library.
#include "data/game_setup.h"

#include "utils/paths.h"
#include "utils/platform/platform.h"

#include <system_error>

namespace vorlen {

std::filesystem::path install_dir(const SetupGame& game) { return path_from_utf8(game.install_path); }

std::optional<std::string> find_game_directory(const std::optional<Metadata>& metadata) {
    if (!metadata)
        return std::nullopt;
    auto game = metadata->games.find(std::string(kGameId));
    if (game == metadata->games.end())
        return std::nullopt;
    const auto library = platform::default_steam_library();
    // No library (no home folder): the bare name would be looked up in the working folder.
    if (library.empty())
        return std::nullopt;
    auto candidate = library / path_from_utf8(game->second.name);
    std::error_code ec;
    if (!std::filesystem::is_directory(candidate, ec))
        return std::nullopt;
    return path_to_utf8(candidate);
}

} // namespace vorlen
