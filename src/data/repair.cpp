// Repair: the archive is staged inside the game folder like an install's, and only the files
// Verify named are placed from it.
#include "data/repair.h"

#include "data/game_change.h"
#include "data/game_setup.h"
#include "data/mod_loader.h"
#include "data/mods.h"
#include "utils/download_cache.h"
#include "utils/folder_change.h"
#include "utils/paths.h"
#include "utils/progress.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

using Locate = std::function<Result<fs::path>(std::string_view entry)>;

// Places each file Verify named from what was staged, each checked against the record first.
Result<void> plan_put_back(FolderChange& change, const std::vector<StagedFile>& staged, const FileSums& sums,
                           const FileFindings& findings, const Locate& locate) {
    // Keyed by the entry name the record uses. emplace keeps the first file when two staged files
    // share an entry.
    std::map<std::string, fs::path> by_entry;
    for (const StagedFile& file : staged)
        by_entry.emplace(file.entry, file.path);
    // Runs its checks in a fixed order: the entry must be in the archive, then its size and hash
    // must equal the recorded sum, and only then is it placed. The first entry to fail ends the
    // plan with its error.
    auto put_back = [&](const std::string& entry) -> Result<void> {
        auto found = by_entry.find(entry);
        // Observable text: keep word for word.
        if (found == by_entry.end())
            return fail(fmt::format("The archive does not hold '{}'", entry));
        const FileSum staged_sum = TRY(file_sum(found->second));
        const auto recorded = sums.find(entry);
        // An entry without a recorded sum is refused like a mismatch, since there is nothing to
        // prove the staged bytes are the installed ones.
        if (recorded == sums.end() || staged_sum != recorded->second)
            return fail(fmt::format("The archive no longer holds '{}' as it was installed", entry));
        (void)TRY(change.place(found->second, TRY(locate(entry))));
        return {};
    };
    for (const std::string& entry : findings.missing)
        TRY(put_back(entry));
    for (const std::string& entry : findings.changed)
        TRY(put_back(entry));
    return {};
}

// Takes ownership of the planned change and hands it on with its tag. The same game record fills
// both of the tag's last two fields, because a repair alters files but not the record.
Result<void> apply_repair(std::unique_ptr<FolderChange> change, SetupGame& game, std::string_view kind,
                          std::optional<std::string> mod, std::string action) {
    ChangeTag tag{std::string(kind), std::move(mod), std::move(action), game, game};
    Progress::global().phase(ProgressPhase::Save, std::nullopt);
    return apply_change(std::move(change), std::move(tag), game);
}

// Failures before anything was placed leave only the staging folder, which goes with the change.
Error nothing_changed(const std::string& context, const Error& error) {
    // Keeps the closing text from appearing twice: an error that already ends with it gets only
    // the context in front. Otherwise the context goes on first and the text last.
    if (error.to_string().ends_with(kNothingChanged))
        return error.context(context);
    return Error(error.context(context).to_string() + std::string(kNothingChanged));
}

} // namespace

Result<FileFindings> repair_mod(SetupGame& game, std::string_view id) {
    const FileFindings findings = TRY(verify_mod(game, id));
    const InstalledMod& mod = game.mods.at(std::string(id));
    // Observable text: keep word for word.
    const std::string context = fmt::format("Failed to repair '{}'", mod.m.name);
    if (findings.clean())
        return findings;
    // Must stay ahead of the planning below, which dereferences file_sums without another check.
    if (!mod.file_sums)
        return fail(context, Error("its install did not record its files' contents"));
    const std::string url = mod.installed_from.value_or(mod.m.download);
    // The hash has to belong to the same release as the url. If 1.0 was installed from a recorded
    // url with no listed hash and the repository now lists 2.0 with one, the result is empty, not
    // the hash of 2.0.
    const std::optional<std::string> sha256 = mod.installed_from ? mod.installed_sha256 : mod.m.sha256;
    auto change = std::make_unique<FolderChange>(install_dir(game));
    // Called on the spot, so that a failure in staging or in planning arrives in one result and
    // gets the same ending below.
    auto planned = [&]() -> Result<void> {
        // The installed release, whatever the repository lists now.
        Mod release = mod.m;
        release.version = mod.version;
        release.download = url;
        release.sha256 = sha256;
        // Only a url that ends in exactly ".dll" is staged as a single DLL; everything else is
        // treated as a zip.
        const auto [staged, target] =
            TRY(stage_release(*change, game, release, url.ends_with(".dll") ? ModKind::Dll : ModKind::Zip));
        return plan_put_back(*change, staged_entries(staged, target, install_dir(game)), *mod.file_sums, findings,
                             [&](std::string_view entry) { return mod_entry_location(game, id, entry); });
    }();
    if (!planned)
        return std::unexpected(nothing_changed(context, planned.error()));
    // From here on the game folder may be touched, so an error gets the context but no longer the
    // text that nothing changed.
    TRY_CTX(apply_repair(std::move(change), game, change_kind::kRepair, std::string(id), fmt::format("repairing {}", id)),
            context);
    return findings;
}

Result<FileFindings> repair_loader(SetupGame& game) {
    const FileFindings findings = verify_loader(game);
    // Observable text: keep word for word.
    const std::string context = "Failed to repair the mod loader";
    if (findings.clean())
        return findings;
    const fs::path install = install_dir(game);
    auto change = std::make_unique<FolderChange>(install);
    auto planned = [&]() -> Result<void> {
        // The unpacked files and the downloaded archive get separate staging paths in the same
        // change, so the archive is not listed among the entries below.
        fs::path files = TRY_CTX(change->staged("BepInEx"), "Failed to extract");
        fs::path download_path = TRY_CTX(change->staged(std::string(kBepInExCacheName)), "Failed to download");
        (void)TRY(download_and_extract(bepinex_archive_url(), kBepInExCacheName, download_path, files, install));
        // Entries are named as if the archive were unpacked straight into the game folder, which
        // is how the record names them; the locate callback then turns each into the place where
        // the file is now.
        return plan_put_back(*change, staged_entries(files, install, install), *game.bep_in_ex->file_sums, findings,
                             [&](std::string_view entry) { return loader_entry_location(game, entry); });
    }();
    if (!planned)
        return std::unexpected(nothing_changed(context, planned.error()));
    TRY_CTX(apply_repair(std::move(change), game, change_kind::kRepairLoader, std::nullopt, "repairing the mod loader"),
            context);
    return findings;
}

} // namespace vorlen
