// Files that more than one owner wants: which installed mods own a file, whose bytes stand in
// place, and where the copies of the others wait (below <install>/vorlen-originals).
#pragma once

#include "data/records.h"
#include "utils/error.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

/// <install>/vorlen-originals.
std::filesystem::path originals_dir(const SetupGame& game);

/// One owner of a file: an installed mod, or (id empty) the file as it was before any mod wrote
/// it, listed while its copy is kept.
struct FileOwner {
    std::string id;
    int layer = 0;
    bool enabled = true;
    std::optional<std::string> hash; // what the owner wrote, when its record says
};

/// The recorded replacement of `entry` by `mod`, if any.
const ReplacedFile* replaced_entry(const InstalledMod& mod, std::string_view entry);
/// The layer `mod` wrote `entry` at: its replacement's, else 0.
int layer_of(const InstalledMod& mod, std::string_view entry);
/// Whether `mod`'s install wrote the file `entry`.
bool owns_file(const InstalledMod& mod, std::string_view entry);

/// The owners of the file `entry` other than the mod `except`: every installed mod whose install
/// wrote it, and the original while its copy is kept (and not in `leaving`, what the change being
/// planned removes); lowest layer first.
std::vector<FileOwner> file_owners(const SetupGame& game, std::string_view entry, std::string_view except,
                                   const std::set<std::filesystem::path>& leaving = {});

/// Whether an owner at `layer` that is switched on has its bytes in place, above `others`.
bool stands_above(int layer, const std::vector<FileOwner>& others);

/// The owner among `owners` whose bytes are in place: the switched-on one with the highest
/// layer; none when none is on, or when two share the highest (records from before layers).
const FileOwner* standing_owner(const std::vector<FileOwner>& owners);

/// Where the copy of an owner at `layer` waits while another's bytes are in place:
/// vorlen-originals/<entry> for layer 0 (the original, or the mod that made the file), else
/// vorlen-originals/vorlen-mods/<id>/<entry>.
[[nodiscard]] Result<std::filesystem::path> kept_copy(const SetupGame& game, std::string_view id, int layer,
                                                      std::string_view entry);

/// Whether the file at `path` still holds what `owner` wrote (true when that is not recorded).
bool holds_bytes_of(const std::filesystem::path& path, const FileOwner& owner);

/// The folders of vorlen-originals, innermost first, that are left empty once every path in
/// `leaving` (kept copies moved out or removed) is gone and none in `arriving` has come; each is
/// added to `leaving`.
std::vector<std::filesystem::path> emptied_originals_folders(const SetupGame& game,
                                                             std::set<std::filesystem::path>& leaving,
                                                             const std::set<std::filesystem::path>& arriving);

} // namespace vorlen
