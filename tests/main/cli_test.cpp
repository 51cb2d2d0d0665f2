/*
 * Feeds whole argument vectors, program name first, to parse_command_line and compares the
 * validity flag and the optional UI mode it returns with a table.
 */
#include "main/cli.h"

#include "support/test_support.h"

namespace vorlen::testing {
namespace {

TEST(CommandLine, first_ui_pair_decides_and_everything_else_is_ignored) {
    struct Case {
        std::vector<std::string> args;
        bool valid;
        // Stays nullopt both when no --ui follows the program name and when its value is refused,
        // so a row needs valid as well to tell the two apart.
        std::optional<UiMode> ui;
    } cases[] = {
        {{"vorlen"}, true, std::nullopt},
        {{"vorlen", "extra", "--UI", "none"}, true, std::nullopt},
        {{"vorlen", "--ui", "chromium"}, true, UiMode::Chromium},
        {{"vorlen", "--ui", "browser"}, true, UiMode::Browser},
        {{"vorlen", "--ui", "none"}, true, UiMode::None},
        {{"vorlen", "extra", "--ui", "browser", "--ui", "none"}, true, UiMode::Browser},
        {{"vorlen", "--ui", "none", "--ui"}, true, UiMode::None},
        {{"vorlen", "--ui"}, false, std::nullopt},
        {{"vorlen", "--ui", "CHROMIUM"}, false, std::nullopt},
        {{"vorlen", "--ui", ""}, false, std::nullopt},
        {{"vorlen", "--ui", " none"}, false, std::nullopt},
        {{"vorlen", "--ui", "--ui", "none"}, false, std::nullopt},
        {{"--ui", "none"}, true, std::nullopt}, // the program name is never an option
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& arg : c.args)
            joined += "[" + arg + "]";
        // Brackets around each argument keep an empty value or a leading space visible when a row
        // fails.
        SCOPED_TRACE(joined);
        CommandLine line = parse_command_line(c.args);
        EXPECT_EQ(line.valid, c.valid);
        EXPECT_EQ(line.ui, c.ui);
    }
}

} // namespace
} // namespace vorlen::testing
