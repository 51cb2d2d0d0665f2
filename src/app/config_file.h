// config.json.
#pragma once

#include "data/config.h"
#include "utils/error.h"

#include <filesystem>

namespace vorlen {

/// Reads config.json from `config_dir` (the defaults when there is none), after removing the
/// temporary files of killed saves. Fails with "Failed to load config file: <error>"; the caller
/// shows it and uses the defaults.
[[nodiscard]] Result<Config> load_config(const std::filesystem::path& config_dir);

/// The front-end mode config.json in `config_dir` names, read without changing anything and
/// without boxes (a second start hands over to the running instance with it); the default when
/// there is none or it cannot be read.
UiMode configured_ui_mode(const std::filesystem::path& config_dir);

/// Writes config.json into `config_dir` through a temporary file renamed into place. Fails with
/// "Failed to save config file: <error>".
[[nodiscard]] Result<void> save_config(const std::filesystem::path& config_dir, const Config& config);

} // namespace vorlen
