// Verify: the files of installed mods and of the mod loader against what their installs recorded
// (size and hash per file), where they are: in place, or where a switched-off mod's files wait.
#pragma once

#include "data/json.h"
#include "data/records.h"
#include "utils/error.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

/// The name the mod loader's findings go under, beside the mod ids.
inline constexpr std::string_view kLoaderFindings = "BepInEx";

/// What differs from the record, as entries relative to the game folder with "/", sorted.
struct FileFindings {
    std::vector<std::string> missing;
    std::vector<std::string> changed;
    bool clean() const { return missing.empty() && changed.empty(); }
};

/// By mod id (and kLoaderFindings).
using Findings = std::map<std::string, FileFindings>;

/// One staged file: the entry it will have once placed, and where it is now.
struct StagedFile {
    std::string entry;
    std::filesystem::path path;
};

/// Each file below `staged` (or `staged` itself when it is a file) with the entry placing it at
/// `target` gives it below `install`, sorted by entry.
std::vector<StagedFile> staged_entries(const std::filesystem::path& staged, const std::filesystem::path& target,
                                       const std::filesystem::path& install);

/// The size and hash of one file.
[[nodiscard]] Result<FileSum> file_sum(const std::filesystem::path& path);

/// The size and hash of each staged file, under its entry.
[[nodiscard]] Result<FileSums> staged_file_sums(const std::filesystem::path& staged,
                                                const std::filesystem::path& target,
                                                const std::filesystem::path& install);

/// Where the file `entry` of the installed mod waits now: in place, or below its folder in
/// vorlen-disabled while it is switched off.
[[nodiscard]] Result<std::filesystem::path> mod_entry_location(const SetupGame& game, std::string_view id,
                                                               std::string_view entry);
/// Where the loader's file `entry` is now (the two entry files move while it is switched off).
[[nodiscard]] Result<std::filesystem::path> loader_entry_location(const SetupGame& game, std::string_view entry);

/// The files of the installed mod `id` that are missing or changed. Settings files (`.cfg` in
/// BepInEx/config) are the player's to change and are never listed; a file that several mods
/// wrote is checked against the bytes of the one whose bytes stand in place. A record without
/// sizes and hashes can only tell missing files. Fails when no mod `id` is installed.
[[nodiscard]] Result<FileFindings> verify_mod(const SetupGame& game, std::string_view id);

/// The mod loader's files, as verify_mod; empty when it is not installed by vorlen.
FileFindings verify_loader(const SetupGame& game);

/// Every installed mod and the loader. A mod whose record cannot be read as paths is left out
/// with an error log line.
Findings verify_all(const SetupGame& game);

/// `{"<id>": {"missing": [...], "changed": [...]}}`.
Json findings_json(const Findings& findings);

} // namespace vorlen
