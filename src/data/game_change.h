// Changes to a set-up game's folder with the record they lead to, so that a start after a kill
// can put the record in step with what it finished or undid.
#pragma once

#include "data/records.h"
#include "utils/error.h"
#include "utils/folder_change.h"

#include <memory>
#include <string>
#include <string_view>

namespace vorlen {

/// Appended to the error of a change that was put back whole.
inline constexpr std::string_view kNothingChanged = "\n\nNothing was changed.";

/// What a journalled change was doing: its description for the log, and the game's record
/// before and after it.
struct ChangeTag {
    std::string action;
    SetupGame before;
    SetupGame after;
};

std::string write_change_tag(const ChangeTag& tag);
[[nodiscard]] Result<ChangeTag> read_change_tag(std::string_view text);

/// Applies `change` (journalled in change_journal()) and makes `game` the record it leads to;
/// then commits it, or leaves that to the DeferredCommits alive on this thread (which puts the
/// record back should the commit fail). On failure the folder and `game` are as they were, and
/// the error ends with kNothingChanged (unless something could not be put back).
[[nodiscard]] Result<void> apply_change(std::unique_ptr<FolderChange> change, ChangeTag tag, SetupGame& game);

} // namespace vorlen
