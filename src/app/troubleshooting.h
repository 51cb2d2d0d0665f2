// The troubleshooting text a player pastes into a forum post: versions, the game folder, the mod
// loader, the mods and what BepInEx's log says, with the home folder written as "~".
#pragma once

#include "app/app.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

/// The part of the text that comes from the state, taken under the application lock, and what
/// the rest needs: the log is read afterwards, without the lock, so a huge log never holds up
/// other requests.
struct TroubleshootingStart {
    std::string text;
    std::optional<std::filesystem::path> log_folder; // the game folder, when it exists
    bool loader_installed = false;
    std::optional<std::string> appid; // Steam's id of the game, for telling Proton apart
};
TroubleshootingStart begin_troubleshooting(const App& app);

/// The whole text: `start` with what BepInEx's log says, the home folder hidden.
std::string finish_troubleshooting(const TroubleshootingStart& start);

/// The whole text for the selected game (or a line saying that none is set up). The store is the
/// one store discovery finds the game's folder in.
std::string troubleshooting_text(const App& app);

/// `text` with the home folder written as "~" wherever a path starts with it (also in the forms
/// Wine gives it under Proton, "Z:\home\..."; letters compared without case), and `user` as a
/// whole path component written as "<user>".
std::string hide_home(std::string_view text, const std::optional<std::filesystem::path>& home,
                      const std::optional<std::string>& user);

} // namespace vorlen
