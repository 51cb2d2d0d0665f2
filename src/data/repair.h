// Repair: putting back the files Verify finds missing or changed, from the archive they were
// installed from, as one all-or-nothing change of the game folder.
#pragma once

#include "data/records.h"
#include "data/verify.h"
#include "utils/error.h"

#include <string_view>

namespace vorlen {

/// Puts back the missing and changed files of the installed mod `id` (where they are now: in place,
/// or where a switched-off mod's files wait) from the cached archive of the installed release,
/// downloading it again when the cache lacks it or it no longer matches. All or nothing; the
/// record stays. Returns what was put back (empty: nothing needed it). An archive that no longer
/// holds a file as it was installed is refused before anything changes.
[[nodiscard]] Result<FileFindings> repair_mod(SetupGame& game, std::string_view id);

/// The same for the mod loader's files, from the archive the loader was installed from.
[[nodiscard]] Result<FileFindings> repair_loader(SetupGame& game);

} // namespace vorlen
