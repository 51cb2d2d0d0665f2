// Verify: each recorded file looked up where it is now and compared by size, then by hash.
#include "data/verify.h"

#include "data/game_setup.h"
#include "data/mod_switch.h"
#include "data/mods.h"
#include "data/shared_files.h"
#include "utils/files.h"
#include "utils/hash.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/relative_path.h"
#include "utils/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

// Recorded entries are resolved to a path, compared with the disk and sorted into missing or
// changed, by verify_mod for one mod and by verify_loader for the loader. verify_all runs both and
// gathers their results in one map, which findings_json turns into JSON. The staged functions work
// from the other end: they compute entries and sums for files that are still to be placed, in the
// same FileSum form that compare reads. Where a mod's files are looked for depends on
// mod_enabled_on_disk.
constexpr std::string_view kConfigFolder = "BepInEx/config/";

// BepInEx and the plugins rewrite their settings at every start, and the player edits them.
bool is_settings_file(std::string_view entry) {
    // The folder has to match letter for letter, while the ending may be in either case:
    // BepInEx/config/a.CFG counts as settings.
    if (!entry.starts_with(kConfigFolder))
        return false;
    return to_lower(entry).ends_with(".cfg");
}

enum class FileState { Same, Missing, Changed };

// Goes from the cheapest test to the dearest, so a file is hashed only when its size already
// agrees with the record. A file that is there but cannot be sized or hashed counts as changed,
// not missing.
FileState compare(const fs::path& path, const FileSum& sum) {
    std::error_code ec;
    // symlink_status does not follow links, so a link in place of the file is reported as changed
    // even if it leads to identical bytes.
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
        return FileState::Missing;
    if (!fs::is_regular_file(status))
        return FileState::Changed;
    const auto size = fs::file_size(path, ec);
    if (ec || size != sum.size)
        return FileState::Changed;
    auto hash = hash_file(path);
    return hash && *hash == sum.hash ? FileState::Same : FileState::Changed;
}

void note(FileFindings& findings, FileState state, const std::string& entry) {
    if (state == FileState::Missing)
        findings.missing.push_back(entry);
    else if (state == FileState::Changed)
        findings.changed.push_back(entry);
}

// Whether the mod's bytes are the ones expected at `entry` (for a file others wrote too: it is
// the last writer among those switched on).
bool expects_own_bytes(const SetupGame& game, const InstalledMod& mod, const std::string& entry) {
    // Without other owners there is no order to settle; otherwise the mod's layer for this entry
    // has to stand above theirs.
    const std::vector<FileOwner> others = file_owners(game, entry, mod.m.id);
    if (others.empty())
        return true;
    return stands_above(layer_of(mod, entry), others);
}

} // namespace

// With Foo.dll in `staged` and `target` at BepInEx/plugins/Foo below `install`, the entry becomes
// BepInEx/plugins/Foo/Foo.dll. It is worked out from the path names alone, so `target` need not
// exist yet.
std::vector<StagedFile> staged_entries(const fs::path& staged, const fs::path& target, const fs::path& install) {
    const fs::path base = without_trailing_separator(install);
    auto entry_of = [&](const fs::path& placed) { return generic_utf8(placed.lexically_relative(base)); };
    std::vector<StagedFile> files;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(staged, ec))) {
        files.push_back({entry_of(target), staged});
        return files;
    }
    for (fs::recursive_directory_iterator it(staged, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // is_directory follows links, so the second test is what lists a link to a folder as an
        // entry of its own. Real folders get no entry, so an empty one leaves no trace.
        if (!it->is_directory(ec) || it->is_symlink(ec))
            files.push_back({entry_of(target / it->path().lexically_relative(staged)), it->path()});
    }
    // Directory iteration has no specified order; sorting makes the result repeatable.
    std::sort(files.begin(), files.end(), [](const StagedFile& a, const StagedFile& b) { return a.entry < b.entry; });
    return files;
}

Result<FileSum> file_sum(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec)
        return fail_os(fmt::format("Failed to read '{}'", path_to_utf8(path)), ec);
    return FileSum{size, TRY(hash_file(path))};
}

Result<FileSums> staged_file_sums(const fs::path& staged, const fs::path& target, const fs::path& install) {
    FileSums sums;
    // The first file that cannot be read ends the loop with its error, so a caller never gets a
    // partial set of sums.
    for (const StagedFile& file : staged_entries(staged, target, install))
        sums.emplace(file.entry, TRY(file_sum(file.path)));
    return sums;
}

Result<fs::path> mod_entry_location(const SetupGame& game, std::string_view id, std::string_view entry) {
    if (mod_enabled_on_disk(game, id))
        return mod_file_path(install_dir(game), entry);
    return mod_file_path(disabled_mod_dir(game, id), entry);
}

Result<fs::path> loader_entry_location(const SetupGame& game, std::string_view entry) {
    // Switched off, winhttp.dll is looked for at BepInEx/winhttp.dll; the loader's other entries
    // keep their usual place.
    const bool parked = game.bep_in_ex && !game.bep_in_ex->enabled &&
                        (entry == "doorstop_config.ini" || entry == "winhttp.dll");
    if (parked)
        return mod_file_path(install_dir(game) / "BepInEx", entry);
    return mod_file_path(install_dir(game), entry);
}

Result<FileFindings> verify_mod(const SetupGame& game, std::string_view id) {
    auto found = game.mods.find(std::string(id));
    if (found == game.mods.end())
        return fail("Mod is not installed");
    const InstalledMod& mod = found->second;
    const bool off = !mod_enabled_on_disk(game, id);
    FileFindings findings;
    if (mod.file_sums) {
        for (const auto& [entry, sum] : *mod.file_sums) {
            if (is_settings_file(entry))
                continue;
            // Switched off, a shared file waits in the mod's folder only when its bytes were in
            // place; otherwise the others' stand where they were.
            const bool shared = !file_owners(game, entry, id).empty() || replaced_entry(mod, entry);
            // While the mod is on, a file that another mod's bytes now cover is skipped: it would
            // differ from this record without being damaged.
            if (!off && !expects_own_bytes(game, mod, entry))
                continue;
            // An entry that gives no usable path ends the check of the whole mod with an error,
            // unlike in verify_loader, which skips just that entry.
            const fs::path path = TRY(mod_entry_location(game, id, entry));
            const FileState state = compare(path, sum);
            if (off && shared && state == FileState::Missing)
                continue;
            note(findings, state, entry);
        }
        return findings;
    }
    // An older record knows only which files there were.
    if (mod.installed_files) {
        for (const std::string& entry : *mod.installed_files) {
            if (is_folder_entry(entry) || is_settings_file(entry))
                continue;
            // Without a recorded size or hash, existence is all that can be tested, so the changed
            // list stays empty on this path.
            if (!entry_exists(TRY(mod_entry_location(game, id, entry))))
                findings.missing.push_back(entry);
        }
    }
    return findings;
}

FileFindings verify_loader(const SetupGame& game) {
    FileFindings findings;
    if (!game.bep_in_ex || !game.bep_in_ex->file_sums)
        return findings;
    for (const auto& [entry, sum] : *game.bep_in_ex->file_sums) {
        if (is_settings_file(entry))
            continue;
        auto path = loader_entry_location(game, entry);
        if (!path) {
            log::error(log::Target::Data, "Verify: {}", path.error().to_string());
            continue;
        }
        note(findings, compare(*path, sum), entry);
    }
    return findings;
}

Findings verify_all(const SetupGame& game) {
    Findings all;
    for (const auto& [id, mod] : game.mods) {
        auto findings = verify_mod(game, id);
        if (!findings) {
            log::error(log::Target::Data, "Verify of '{}': {}", id, findings.error().to_string());
            // One mod that fails does not stop the others; it gets no key in the result, while a
            // mod without differences gets one with empty lists.
            continue;
        }
        all.emplace(id, std::move(*findings));
    }
    // A mod whose id equals the loader's key keeps that key, and the loader's findings are then
    // not computed.
    if (game.bep_in_ex && game.bep_in_ex->file_sums && !game.mods.contains(std::string(kLoaderFindings)))
        all.emplace(std::string(kLoaderFindings), verify_loader(game));
    return all;
}

Json findings_json(const Findings& findings) {
    Json json = Json::object();
    for (const auto& [id, found] : findings)
        append_member(json, id, Json{{"missing", found.missing}, {"changed", found.changed}});
    return json;
}

} // namespace vorlen
