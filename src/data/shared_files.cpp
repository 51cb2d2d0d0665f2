// Owners of shared and replaced files, read from the records and the game folder.
#include "data/shared_files.h"

#include "data/game_setup.h"
#include "data/mod_switch.h"
#include "data/mods.h"
#include "utils/files.h"
#include "utils/hash.h"
#include "utils/paths.h"

#include <algorithm>
#include <iterator>
#include <system_error>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOriginals = "vorlen-originals";
// Keeps copies belonging to mods at layer 1 and up apart from the layer 0 copies, which lie
// directly below the folder above.
constexpr std::string_view kModCopies = "vorlen-mods";

} // namespace

fs::path originals_dir(const SetupGame& game) { return install_dir(game) / path_from_utf8(kOriginals); }

// The result points into the mod's own list, so it is valid only while that list is not changed.
const ReplacedFile* replaced_entry(const InstalledMod& mod, std::string_view entry) {
    if (!mod.replaced_files)
        return nullptr;
    auto found = std::find_if(mod.replaced_files->begin(), mod.replaced_files->end(),
                              [&](const ReplacedFile& file) { return file.path == entry; });
    return found == mod.replaced_files->end() ? nullptr : &*found;
}

// A 0 does not prove ownership: a mod that never wrote the entry gets it too. Ask owns_file for
// that.
int layer_of(const InstalledMod& mod, std::string_view entry) {
    const ReplacedFile* replaced = replaced_entry(mod, entry);
    return replaced ? replaced->layer : 0;
}

// The comparison is exact, including case and "/". A record without installed_files owns nothing.
bool owns_file(const InstalledMod& mod, std::string_view entry) {
    return mod.installed_files &&
           std::find(mod.installed_files->begin(), mod.installed_files->end(), entry) !=
               mod.installed_files->end();
}

std::vector<FileOwner> file_owners(const SetupGame& game, std::string_view entry, std::string_view except,
                                   const std::set<fs::path>& leaving) {
    std::vector<FileOwner> owners;
    bool layer_zero_mod = false;
    for (const auto& [id, mod] : game.mods) {
        if (!owns_file(mod, entry))
            continue;
        const ReplacedFile* replaced = replaced_entry(mod, entry);
        // Noted before the excepted mod is skipped. If A made the file and B replaced it at layer
        // 1, asking for the owners except A must still know that slot 0 holds A's bytes; otherwise
        // A's copy would be listed as the original.
        layer_zero_mod = layer_zero_mod || !replaced;
        if (id == except)
            continue;
        // A mod at layer 0 has no replacement entry and so no hash here, which makes
        // holds_bytes_of accept whatever is at the path.
        owners.push_back(FileOwner{.id = id,
                                   .layer = replaced ? replaced->layer : 0,
                                   .enabled = mod_enabled_on_disk(game, id),
                                   .hash = replaced ? std::optional(replaced->hash) : std::nullopt});
    }
    // The slot of layer 0 holds the original only when no mod made the file.
    if (!layer_zero_mod) {
        // The id is left empty because kept_copy ignores it at layer 0. An entry that yields no
        // valid path counts as having no original.
        auto original = kept_copy(game, {}, 0, entry);
        if (original && entry_exists(*original) && !leaving.contains(*original))
            owners.push_back(FileOwner{});
    }
    // The mods come from an unordered map, so ties on a layer are settled by id to give the same
    // order each time.
    std::sort(owners.begin(), owners.end(), [](const FileOwner& a, const FileOwner& b) {
        return a.layer != b.layer ? a.layer < b.layer : a.id < b.id;
    });
    return owners;
}

// An equal layer blocks too. For layer 2, a switched-on owner at 1 and a switched-off one at 3
// give true, while a switched-on one at 2 gives false. With no others it is true.
bool stands_above(int layer, const std::vector<FileOwner>& others) {
    return std::none_of(others.begin(), others.end(),
                        [&](const FileOwner& other) { return other.enabled && other.layer >= layer; });
}

// Switched-on layers 0, 1, 1 give null because the top is shared; 1, 1, 2 give the owner at 2,
// since a higher layer clears the tie. The result points into `owners`.
const FileOwner* standing_owner(const std::vector<FileOwner>& owners) {
    const FileOwner* top = nullptr;
    bool shared_top = false;
    for (const FileOwner& owner : owners) {
        if (!owner.enabled)
            continue;
        if (top && owner.layer == top->layer) {
            shared_top = true;
            continue;
        }
        if (!top || owner.layer > top->layer) {
            top = &owner;
            shared_top = false;
        }
    }
    return shared_top ? nullptr : top;
}

Result<fs::path> kept_copy(const SetupGame& game, std::string_view id, int layer, std::string_view entry) {
    fs::path base = originals_dir(game);
    if (layer > 0)
        base = base / path_from_utf8(kModCopies) / path_from_utf8(id);
    return mod_file_path(base, entry);
}

bool holds_bytes_of(const fs::path& path, const FileOwner& owner) {
    // Without a hash the path is not looked at, so this is true even when no file is there.
    if (!owner.hash)
        return true;
    // A file that cannot be read is not taken for the mod's: nothing is put over it. A link, a
    // pipe or a device there is no file of the mod's either, and is never opened.
    if (!check_plain_file(path))
        return false;
    auto hash = hash_file(path);
    return hash && *hash == *owner.hash;
}

std::vector<fs::path> emptied_originals_folders(const SetupGame& game, std::set<fs::path>& leaving,
                                                const std::set<fs::path>& arriving) {
    const fs::path root = originals_dir(game);
    std::set<fs::path> candidates;
    for (const fs::path& path : leaving) {
        if (!is_inside(path, root))
            continue;
        // Climbs from the file's folder up to and including the originals folder. The parent
        // comparison also ends the climb at a filesystem root, whose parent is itself.
        for (fs::path at = path.parent_path(); at.begin() != at.end(); at = at.parent_path()) {
            candidates.insert(at);
            if (at == root || at == at.parent_path())
                break;
        }
    }
    std::vector<fs::path> ordered(candidates.begin(), candidates.end());
    // The order matters: a folder found empty is added to `leaving`, which lets its parent pass
    // the same test. With only a/b/f leaving, b goes first, then a, then the originals folder
    // itself.
    sort_deepest_first(ordered);
    std::vector<fs::path> emptied;
    for (const fs::path& folder : ordered) {
        // A folder that is about to receive a copy has to stay, even if all it holds now is
        // leaving.
        const bool filled = std::any_of(arriving.begin(), arriving.end(),
                                        [&](const fs::path& path) { return is_inside(path, folder); });
        if (filled || !is_real_directory(folder) || !holds_only(folder, leaving))
            continue;
        emptied.push_back(folder);
        leaving.insert(folder);
    }
    return emptied;
}

} // namespace vorlen
