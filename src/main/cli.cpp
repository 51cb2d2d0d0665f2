// The command line: the mode given with --ui, and what --launch is to do.
#include "main/cli.h"

namespace vorlen {

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    bool ui_seen = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--ui" && !ui_seen) {
            if (i + 1 >= args.size())
                return {.valid = false};
            auto mode = parse_ui_mode(args[i + 1]);
            if (!mode)
                return {.valid = false};
            line.ui = mode;
            ui_seen = true;
            ++i;
        } else if (arg == "--launch") {
            line.launch = true;
        } else if (arg == "--profile") {
            if (i + 1 >= args.size())
                return {.valid = false};
            line.profile = args[++i];
        } else if (arg == "--help" || arg == "-h") {
            line.help = true;
        }
    }
    // A profile says which mods to launch with; on its own it would do nothing.
    if (line.profile && !line.launch)
        return {.valid = false};
    return line;
}

std::string help_text() {
    // Observable text: keep word for word.
    return std::string(kUsage) +
           "\n\n"
           "  --ui chromium|browser|none  how to show the page: an app window, the default browser, or\n"
           "                              nothing (the log names the address); kept as the setting\n"
           "  --launch                    start the game as Launch does and end, without the page;\n"
           "                              a vorlen already running for this data folder does it\n"
           "  --profile NAME              with --launch: switch to the profile NAME first\n"
           "  --help                      show this text and end\n"
           "\n"
           "A file named vorlen-portable beside the program keeps everything in vorlen-data beside it.\n";
}

} // namespace vorlen
