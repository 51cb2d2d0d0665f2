// Changes to a set-up game's folder with the record they lead to, so that a start after a kill
// can put the record in step with what it finished or undid.
#pragma once

#include "data/records.h"
#include "utils/error.h"
#include "utils/folder_change.h"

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

/// Applies `change` (journalled in change_journal()) and commits it. On failure the folder is as
/// it was.
[[nodiscard]] Result<void> apply_change(FolderChange& change, const ChangeTag& tag);

} // namespace vorlen
