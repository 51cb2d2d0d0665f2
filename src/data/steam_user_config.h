// Steam's per-user launch options: who the Steam user is (loginusers.vdf), what a game's launch
// options hold (localconfig.vdf), and the override Proton needs to load the mod loader, merged
// into them and written back with every other byte of the file as it was.
#pragma once

#include "utils/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

/// The launch option that makes Proton load the mod loader's winhttp.dll from the game folder.
/// Observable text: keep word for word.
inline constexpr std::string_view kProtonLaunchOption = R"(WINEDLLOVERRIDES="winhttp=n,b" %command%)";

/// A Steam account on this machine.
struct SteamUser {
    std::string steam_id; // SteamID64, as Steam writes it
    std::uint32_t account_id = 0;
};

/// The user that loginusers.vdf marks "MostRecent" "1" (keys compared without case); none when no
/// user is marked. Fails on a file that does not read or has no "users" block.
[[nodiscard]] Result<std::optional<SteamUser>> most_recent_user(std::string_view loginusers);

/// `<steam>/userdata/<account id>/config/localconfig.vdf`.
std::filesystem::path local_config_path(const std::filesystem::path& steam_root, const SteamUser& user);

/// The launch options that localconfig.vdf holds for `appid`: empty when the game has none.
/// Fails on a file that does not read or lacks the UserLocalConfigStore block.
[[nodiscard]] Result<std::string> launch_options(std::string_view local_config, std::string_view appid);

/// Whether launch options make Proton load winhttp.dll from the game folder first: a
/// WINEDLLOVERRIDES assignment before %command% whose entries give winhttp the mode n or n,b.
bool has_proton_override(std::string_view options);

/// `options` with the override merged in: an existing WINEDLLOVERRIDES keeps its other entries
/// and gets winhttp=n,b in place of any winhttp entry; without one, the assignment goes first;
/// without %command% (the text was the game's arguments) they follow "%command%".
std::string with_proton_override(std::string_view options);

/// The whole localconfig.vdf text with `appid`'s LaunchOptions set to `options`. Only the
/// value's token changes, or, where the game has no LaunchOptions (or no entry) yet, lines are
/// inserted before the closing brace in the file's own indentation and line ends; every other
/// byte stays as it was.
[[nodiscard]] Result<std::string> set_launch_options(std::string_view local_config, std::string_view appid,
                                                     std::string_view options);

} // namespace vorlen
