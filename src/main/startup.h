// The start of the application object: folders, files, an interrupted change, the stored
// metadata, the initial selection and the first save, each step's problems shown as it ends.
#pragma once

#include "app/app.h"
#include "data/config.h"

#include <optional>

namespace vorlen {

/// Builds and loads the application object in startup order: data file and config folder, state,
/// an interrupted game folder change finished or undone, the stored metadata, config, --ui
/// override, initial selection, save. The fresh metadata, with its update offer and notices,
/// comes from fetch_metadata_in_background. Fails only when a folder cannot be had; main ends
/// the process then.
[[nodiscard]] Result<AppHandle> start_app(std::optional<UiMode> ui_override);

} // namespace vorlen
