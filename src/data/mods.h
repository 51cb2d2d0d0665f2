// Installing, updating and removing mods in a set-up game.
#pragma once

#include "data/records.h"
#include "utils/error.h"
#include "utils/folder_change.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

/// What an install says about files it shares with mods installed before it, one text per other
/// mod: "<mod> replaced files that <other mod> also installed: <files>".
using SharedNotices = std::vector<std::string>;

/// Installs `mod` into `game`, all or nothing: its files are staged inside the game folder and
/// moved into place. A file that was there is kept below vorlen-originals (a file another mod
/// installed keeps belonging to it too) and comes back when the mod goes. Changes `game` only on
/// success.
[[nodiscard]] Result<SharedNotices> install_mod(SetupGame& game, Mod mod);

/// Replaces the installed mod `id` with the release its record `m` names, all or nothing: the
/// old files go only once the new ones are in place.
[[nodiscard]] Result<SharedNotices> update_mod(SetupGame& game, std::string_view id);

/// Removes the mod `id` and returns its record, all or nothing: on failure nothing is removed
/// and the record stays. A file another installed mod also wrote stays (with the bytes of the
/// one that wrote it last among those switched on); a file it replaced gets back what was there,
/// unless it no longer holds what the mod wrote. `with` are further entries that go in the same change (the folder of a
/// switched-off mod).
[[nodiscard]] Result<InstalledMod> remove_mod(SetupGame& game, std::string_view id,
                                              const std::vector<std::filesystem::path>& with = {});

/// The entries of BepInEx/plugins that belong to the mod `id` by the id-prefix rule: names that
/// start with the id, except those that start with a longer installed mod id.
[[nodiscard]] Result<std::vector<std::filesystem::path>> prefix_matches(const SetupGame& game,
                                                                        std::string_view id);

/// Whether any file of the installed mod `id` is in the game folder: what its install wrote, or
/// for older records its `files` or the id prefix in the plugins folder.
bool has_files_in_folder(const SetupGame& game, std::string_view id);

/// What the steps planned so far into one change do to the kept copies of shared files
/// (vorlen-originals), so that the next step of the same change deals with each copy once.
struct PlannedShares {
    std::set<std::filesystem::path> leaving;
    std::set<std::filesystem::path> arriving;
};

/// Plans removing the installed mod `id` (its files by its rule and its folder in
/// vorlen-disabled) into `change`, which is applied later; `game` becomes the record after it.
[[nodiscard]] Result<void> plan_mod_removal(FolderChange& change, SetupGame& game, std::string_view id,
                                            PlannedShares& shares);

/// Plans installing `mod` into `change` (archives are taken from the download cache, a DLL is
/// downloaded into the staging folder), in place of the release of the same id installed now, if
/// any; it ends switched on or, waiting in vorlen-disabled, off. `game` becomes the record after.
[[nodiscard]] Result<SharedNotices> plan_mod_install(FolderChange& change, SetupGame& game, Mod mod, bool on,
                                                     PlannedShares& shares);

/// Plans removing the folders of vorlen-originals that the steps planned leave empty.
[[nodiscard]] Result<void> plan_shares_cleanup(FolderChange& change, const SetupGame& game,
                                               const PlannedShares& shares);

/// Plans removing every installed mod of `game` by its own rule into `change` and forgets their
/// records in `game` (the record the change leads to); a failure names its mod ("Failed to
/// remove mod '<id>': <why>").
[[nodiscard]] Result<void> plan_removal_of_all_mods(FolderChange& change, SetupGame& game);

/// A mod id must be usable as one file name: not empty, ".", "..", and without "\", "/", ":" or
/// NUL. Fails with "Invalid mod id: '<id>'".
[[nodiscard]] Result<void> check_mod_id(std::string_view id);

enum class ModKind { Dll, Zip };

struct StagedRelease {
    std::filesystem::path staged; // in the change's staging folder
    std::filesystem::path target; // where it goes in place
};

/// Downloads (a zip through the download cache, extracted) the release `mod` names into the
/// change's staging folder, checked against its `sha256`.
[[nodiscard]] Result<StagedRelease> stage_release(FolderChange& change, const SetupGame& game, const Mod& mod,
                                                  ModKind kind);

/// Whether an installed_files entry names a folder (it ends in a separator).
bool is_folder_entry(std::string_view entry);

/// The path a `files` entry names below `install`, "/" and "\" both separators, "." and ".."
/// resolved. Fails with "Failed to remove '<path>'" when the entry has a colon (a drive) or a
/// root, climbs above `install`, names `install` itself, or holds a NUL.
[[nodiscard]] Result<std::filesystem::path> mod_file_path(const std::filesystem::path& install,
                                                          std::string_view entry);

/// The download cache name of a zipped mod: "<game>_<id>_<version>.zip".
std::string mod_cache_name(const SetupGame& game, const Mod& mod);

} // namespace vorlen
