// config.json.
#pragma once

#include "data/config.h"

namespace vorlen {

/// Reads config.json from app_dir(Config); any problem is shown and gives the defaults.
Config load_config();

/// Writes config.json through a temporary file renamed into place; reports its own failures.
void save_config(const Config& config);

} // namespace vorlen
