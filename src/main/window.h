// Showing the front end: a Chromium-family app window, the default browser, or nothing.
#pragma once

#include "data/config.h"

#include <string>

namespace vorlen {

/// Opens the front end at `url` in `mode`. For Chromium, blocks until the window's browser has
/// ended; fatal launcher errors end the process.
void open_front_end(UiMode mode, const std::string& url);

} // namespace vorlen
