// The start of the application object: folders, files, metadata, the update offer, notices,
// the initial selection and the first save, each step's problems shown as it ends.
#pragma once

#include "app/app.h"
#include "data/config.h"

#include <optional>

namespace vorlen {

/// Builds and loads the application object in startup order: data file and config folder, state,
/// metadata, config, --ui override, update check, notices, initial selection, save. Fails only
/// when a folder cannot be had; main ends the process then.
[[nodiscard]] Result<AppHandle> start_app(std::optional<UiMode> ui_override);

} // namespace vorlen
