// The Proton launch option for the selected game: whether Steam runs it under Proton, whether its
// launch options hold the override, and setting them in Steam's own file while Steam is closed.
#pragma once

#include "data/json.h"
#include "data/proton.h"
#include "data/records.h"
#include "utils/error.h"
#include "utils/questions.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vorlen {

struct LaunchOptionStatus {
    /// Only on Linux, for a game Steam knows by an app id.
    bool supported = false;
    ProtonUse proton;
    /// The localconfig.vdf of the user loginusers.vdf marks as the most recent.
    std::optional<std::filesystem::path> local_config;
    /// The game's launch options there (empty text: none); unset when they could not be read.
    std::optional<std::string> options;
    /// Why the launch options could not be read (no Steam user, a file that does not read).
    std::optional<std::string> problem;
    bool steam_running = false;
};

/// Looks at Steam's folders on this machine for `game`.
LaunchOptionStatus launch_option_status(const SetupGame& game);
/// The same for the game Steam knows as `appid`, installed in `folder`.
LaunchOptionStatus launch_option_status(const std::optional<std::string>& appid, const std::filesystem::path& folder);

/// `{"supported", "proton", "proton_text", "override", "launch_options", "local_config",
/// "steam_running", "problem"}`: override and launch_options are null when they could not be read.
Json to_json(const LaunchOptionStatus& status);

enum class LaunchOptionOutcome { Set, AlreadySet, Declined };

/// Merges the override into the game's launch options in localconfig.vdf after a Yes/No question
/// (No by default): the file as it was goes to localconfig.vdf.vorlen-backup beside it, then the
/// new text takes its place through a temporary file, every byte but the launch option's as it
/// was. Refused, changing nothing, where the status says it cannot be done: not on Linux, the
/// file not read, or Steam running (it writes the file back when it exits).
[[nodiscard]] Result<LaunchOptionOutcome> set_proton_launch_option(const SetupGame& game, Questions& questions);

} // namespace vorlen
