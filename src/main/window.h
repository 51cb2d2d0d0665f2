// Showing the front end: a Chromium-family app window, the default browser, or nothing.
#pragma once

#include "data/config.h"

#include <cstdint>
#include <filesystem>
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

/// Where the page is served and what signs a browser in to it.
struct PageAddress {
    std::uint16_t port = 0;
    std::string secret;
    /// The private folder the secret's file is in; the file that opens the page goes there too,
    /// unless the browser is sandboxed and cannot read it.
    std::filesystem::path folder;
};

/// Opens the front end in `mode` through a private file that forwards the browser to the page
/// with the secret, so the secret never stands on a command line; with no UI the log names that
/// file. For Chromium, blocks until the window's browser has ended; fatal launcher errors end the
/// process. A failure to open the default browser is shown to the user and the program keeps
/// running.
[[nodiscard]] FrontEnd open_front_end(UiMode mode, const PageAddress& page);

} // namespace vorlen
