// Telling a game Steam runs under Proton from one that runs natively.
#include "data/proton.h"

#include "data/key_values.h"
#include "utils/files.h"
#include "utils/paths.h"
#include "utils/relative_path.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

// A prefix's version file is one short line; anything longer is not one.
constexpr std::uint64_t kVersionLimit = 200;
// Far above any real config.vdf; a file in a folder others may write is read only so far.
constexpr std::uint64_t kConfigLimit = 256ULL << 20;

std::optional<std::string> first_line(const fs::path& file) {
    // An unreadable or oversized file gives no version instead of an error, so the prefix still
    // counts without one.
    auto text = read_plain_file(file, kVersionLimit);
    if (!text)
        return std::nullopt;
    // Without a line break find_first_of gives npos, and substr then takes the whole text.
    std::string line = text->substr(0, text->find_first_of("\r\n"));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    if (line.empty())
        return std::nullopt;
    return line;
}

// The game's own library comes first: `<library>/steamapps/common/<folder>` goes up two parents to
// steamapps. The first existing prefix wins.
std::optional<fs::path> find_compatdata(const std::vector<fs::path>& steam_roots, const fs::path& game_folder,
                                        std::string_view appid) {
    std::vector<fs::path> steamapps{game_folder.parent_path().parent_path()};
    for (const fs::path& root : steam_roots)
        steamapps.push_back(root / "steamapps");
    for (const fs::path& folder : steamapps) {
        const fs::path prefix = folder / "compatdata" / path_from_utf8(appid);
        if (is_existing_directory(prefix))
            return prefix;
    }
    return std::nullopt;
}

} // namespace

Result<std::optional<std::string>> compat_tool_mapping(std::string_view config_vdf, std::string_view appid) {
    auto top = TRY(parse_key_values(config_vdf));
    const KeyValue* block = find_key(top, "InstallConfigStore");
    // Each round goes one level down. Once a level is missing or is plain text, block turns null
    // and stays null for the remaining rounds, so an unmapped game ends as none, not as an error.
    for (std::string_view name : {std::string_view("Software"), std::string_view("Valve"), std::string_view("Steam"),
                                  std::string_view("CompatToolMapping"), appid}) {
        block = block && block->is_block() ? block->find(name) : nullptr;
    }
    const std::string* tool = block && block->is_block() ? block->find_text("name") : nullptr;
    if (!tool || tool->empty())
        return std::optional<std::string>();
    return std::optional<std::string>(*tool);
}

ProtonUse detect_proton(const std::vector<fs::path>& steam_roots, const fs::path& game_folder,
                        std::string_view appid) {
    ProtonUse use;
    // The appid becomes a folder name in find_compatdata, so anything that is not a plain name
    // stops here and reports a native game.
    if (!is_plain_name(appid))
        return use;
    for (const fs::path& root : steam_roots) {
        auto text = read_plain_file(root / "config" / "config.vdf", kConfigLimit);
        if (!text)
            continue;
        // Two layers are tested: that config.vdf parsed, and that it maps the game. Failing either
        // moves on to the next root.
        if (auto tool = compat_tool_mapping(*text, appid); tool && *tool) {
            use.tool = **tool;
            break;
        }
    }
    use.compatdata = find_compatdata(steam_roots, game_folder, appid);
    if (use.compatdata)
        use.prefix_version = first_line(*use.compatdata / "version");
    // Either sign is enough: a mapped tool before any prefix exists, or a prefix with no mapping
    // found. prefix_version needs no test, as it is read only when compatdata is set.
    use.under_proton = use.tool || use.compatdata;
    return use;
}

std::string describe_proton(const ProtonUse& use) {
    // Observable text: keep word for word.
    if (!use.under_proton)
        return "native (not under Proton)";
    // Tool first, then prefix version: "proton_8" and "8.0-105" give "Proton (proton_8, prefix
    // made by 8.0-105)".
    std::vector<std::string> parts;
    if (use.tool)
        parts.push_back(*use.tool);
    if (use.prefix_version)
        parts.push_back("prefix made by " + *use.prefix_version);
    if (parts.empty())
        return "Proton";
    return fmt::format("Proton ({})", fmt::join(parts, ", "));
}

} // namespace vorlen
