// The command line: vorlen [--ui chromium|browser|none] [--launch [--profile NAME]] [--help].
#pragma once

#include "data/config.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

// Observable text: keep word for word.
inline constexpr std::string_view kUsage =
    "Usage: vorlen [--ui chromium|browser|none] [--launch [--profile NAME]] [--help]";

struct CommandLine {
    bool valid = true;
    std::optional<UiMode> ui;
    bool launch = false;                // start the game and end, serving no page
    std::optional<std::string> profile; // switch to it first (with --launch)
    bool help = false;
};

/// Looks at the arguments (program name first): the first "--ui" and its value decide the mode,
/// "--launch", "--profile NAME" and "--help" may stand anywhere; anything else is ignored.
CommandLine parse_command_line(const std::vector<std::string>& args);

/// What --help prints: the usage line and a line for each option.
std::string help_text();

} // namespace vorlen
