// Whether Steam runs the game under Proton, and which Proton: Steam's compatibility-tool mapping
// (config/config.vdf) and the game's Wine prefix (steamapps/compatdata/<appid>).
#pragma once

#include "utils/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

struct ProtonUse {
    bool under_proton = false;
    /// The compatibility tool Steam's config maps to the game ("proton_8", "GE-Proton9-20").
    std::optional<std::string> tool;
    /// The Proton version that made the game's prefix (compatdata/<appid>/version).
    std::optional<std::string> prefix_version;
    /// The game's compatdata folder, when there is one.
    std::optional<std::filesystem::path> compatdata;
};

/// The tool that config.vdf's CompatToolMapping gives `appid` a non-empty "name" for; none when
/// the game is not mapped. Fails on a file that does not read.
[[nodiscard]] Result<std::optional<std::string>> compat_tool_mapping(std::string_view config_vdf,
                                                                     std::string_view appid);

/// Looks at `<root>/config/config.vdf` of each Steam root (the first mapping found counts; a file
/// that does not read is passed over) and for `compatdata/<appid>` in the library that holds the
/// game folder (`<library>/steamapps/common/<folder>`) and in each root's steamapps.
ProtonUse detect_proton(const std::vector<std::filesystem::path>& steam_roots,
                        const std::filesystem::path& game_folder, std::string_view appid);

/// "Proton (proton_8, prefix made by 8.0-105)", "Proton (prefix made by 8.0-105)", "Proton",
/// or "native (not under Proton)". Observable text: keep word for word.
std::string describe_proton(const ProtonUse& use);

} // namespace vorlen
