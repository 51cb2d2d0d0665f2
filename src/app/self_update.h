// Offering a newer release and replacing the running executable with it.
#pragma once

#include "app/app.h"
#include "utils/error.h"
#include "utils/questions.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

/// Remembers the process's full argument list (program name first) for the restart after an
/// update. main calls it once at start; without it the restart passes only the program path.
void set_program_arguments(std::vector<std::string> arguments);

/// What became of an update that was wanted and downloaded.
struct UpdateOutcome {
    enum class Kind {
        None,      // no newer version, or the user said No
        Installed, // the new executable is in place: restart
        PutBack,   // it could not be put in place; the running version is back (move_error)
        Stranded,  // neither is in place (move_error, restore_error): the program must end
    };
    Kind kind = Kind::None;
    std::filesystem::path exe, old_file, new_file;
    std::optional<Error> move_error, restore_error;
};

/// A newer release than this program, as the metadata names it.
struct UpdateOffer {
    Version latest;
    std::map<std::string, std::string> downloads;
    /// Shared libraries the release needs beside the executable ("<os>-libraries" in the
    /// metadata's downloads, names separated by spaces) that are not beside this one: such a
    /// release cannot take the executable's place alone, so the player gets its download page
    /// ("<os>-page", else the release itself) instead.
    std::vector<std::string> missing_libraries;
};

/// The trusted comment that binds a release to one version and one OS: "vorlen <version> <os>"
/// (`os` as the state view names it). scripts/sign-release.sh signs with it.
std::string release_comment(const Version& version, std::string_view os);

/// Accepts a release's signed trusted comment only when it is exactly release_comment(offered,
/// os) and `offered` is newer than `running`, so that no other release ever signed with the key
/// (an older one, another OS's) takes the offered one's place. Fails with "The update's
/// signature is for '<comment>', not for vorlen <offered> <os>" (or "..., not for a version newer
/// than vorlen <running>").
[[nodiscard]] Result<void> check_release_comment(std::string_view comment, const Version& offered,
                                                 const Version& running, std::string_view os);

/// The names in `listed` (separated by white space) with no file of that name in `folder`.
std::vector<std::string> libraries_missing_from(const std::filesystem::path& folder, std::string_view listed);

/// The offer when the metadata names a newer version than the program's (logged).
std::optional<UpdateOffer> find_update(const App& app);

/// Asks whether to update (Yes/No, No by default); a build without an update key asks whether
/// to open the release in the browser instead.
bool ask_for_update(const UpdateOffer& offer, Questions& questions);

/// Downloads vorlen_new, checks its signature, moves the running file to vorlen_old and puts the
/// new one in place (a build without a key opens the release in the browser); fails as
/// check_for_update does.
[[nodiscard]] Result<UpdateOutcome> install_update(const UpdateOffer& offer);

/// Asks to update when the metadata names a newer version; on Yes downloads vorlen_new, checks
/// its minisign signature (<url>.minisig) against the update key while it is still the .part,
/// moves the running file to vorlen_old and puts the new one in place. Fails with "No update url
/// for OS: '<os>'", "Failed to install update: <error>" or "The update could not be verified:
/// <reason>" while the running file is untouched. A build without an update key asks whether to
/// open the release in the browser instead, and does only that. Without a newer version it
/// removes a leftover vorlen_old.
[[nodiscard]] Result<UpdateOutcome> check_for_update(const App& app, Questions& questions);

/// Starts the installed executable with the program's arguments, without waiting for it.
[[nodiscard]] Result<void> start_new_version(const std::filesystem::path& exe);

/// Removes a leftover vorlen_old next to the executable; only logs.
void remove_old_executable();

} // namespace vorlen
