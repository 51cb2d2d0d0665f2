// The command line: vorlen [--ui chromium|browser|none].
#pragma once

#include "data/config.h"

#include <optional>
#include <string>
#include <vector>

namespace vorlen {

struct CommandLine {
    bool valid = true;
    std::optional<UiMode> ui;
};

/// Looks at the arguments (program name first) up to the first "--ui" and its value.
CommandLine parse_command_line(const std::vector<std::string>& args);

} // namespace vorlen
