// vorlen --launch [--profile NAME]: start the game (after a switch of profile) and end.
#pragma once

#include "main/cli.h"

#include <cstdint>
#include <string>

namespace vorlen {

/// Asks the instance serving on `port`, which answered as vorlen with `secret`, to switch and launch.
/// The process's exit code: 0 once the game was started.
int launch_through_running(std::uint16_t port, const std::string& secret, const CommandLine& line);

/// Starts the app without serving the page, switches and launches in it, and saves as at every
/// end. The process's exit code: 0 once the game was started.
int launch_here(const CommandLine& line);

} // namespace vorlen
