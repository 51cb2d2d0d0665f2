// The command line: the mode given with --ui, if any.
#include "main/cli.h"

namespace vorlen {

CommandLine parse_command_line(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--ui")
            continue;
        if (i + 1 >= args.size())
            return {.valid = false};
        auto mode = parse_ui_mode(args[i + 1]);
        if (!mode)
            return {.valid = false};
        return {.ui = mode};
    }
    return {};
}

} // namespace vorlen
