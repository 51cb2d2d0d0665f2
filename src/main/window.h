// Showing the front end: a Chromium-family app window, the default browser, or nothing.
#pragma once

#include "data/config.h"

#include <string>

namespace vorlen {

/// What the caller waits for next.
enum class FrontEnd {
    /// The app window was shown and its browser has ended: time to stop the server.
    WindowClosed,
    /// Nothing to wait for (default browser, no UI, or the fallback when no Chromium-family
    /// browser exists on Linux): the server runs until a shutdown request.
    Detached,
};

/// Opens the front end at `url` in `mode`. For Chromium, blocks until the window's browser has
/// ended; fatal launcher errors end the process. A failure to open the default browser is shown
/// to the user and the program keeps running.
[[nodiscard]] FrontEnd open_front_end(UiMode mode, const std::string& url);

} // namespace vorlen
