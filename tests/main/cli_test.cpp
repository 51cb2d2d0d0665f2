/*
 * Runs argument lists through parse_command_line and compares the CommandLine it returns with the
 * expected fields. Each of the two tests walks a table of cases, and a trace with the bracketed
 * arguments names the case that failed. The tests need no fixture, because the parser gets its
 * whole input as a vector of strings.
 */
#include "main/cli.h"

#include "support/test_support.h"

namespace vorlen::testing {
namespace {

// Each argument in brackets, so that an empty one or one with spaces shows.
std::string bracketed(const std::vector<std::string>& args) {
    std::string joined;
    for (const auto& arg : args)
        joined += "[" + arg + "]";
    return joined;
}

// Only the first --ui counts, so {"--ui", "browser", "--ui", "none"} gives Browser, and a dangling
// --ui after a complete pair does no harm. Values are matched exactly: other case, a leading space
// or an empty string make the line invalid, and then ui stays empty.
TEST(CommandLine, first_ui_pair_decides_and_everything_else_is_ignored) {
    struct Case {
        std::vector<std::string> args;
        bool valid;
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
        SCOPED_TRACE(bracketed(c.args));
        CommandLine line = parse_command_line(c.args);
        EXPECT_EQ(line.valid, c.valid);
        EXPECT_EQ(line.ui, c.ui);
    }
}

// The argument after --profile is taken as the name even when it looks like an option: in
// "--launch --profile --ui" the profile is "--ui" and no UI mode is set. An invalid line reports
// launch as false even though --launch was given.
TEST(CommandLine, launch_profile_and_help_stand_anywhere) {
    struct Case {
        std::vector<std::string> args;
        bool valid;
        bool launch;
        std::optional<std::string> profile;
        bool help;
        std::optional<UiMode> ui;
    } cases[] = {
        {{"vorlen", "--launch"}, true, true, std::nullopt, false, std::nullopt},
        {{"vorlen", "--profile", "Speed run", "--launch"}, true, true, "Speed run", false, std::nullopt},
        {{"vorlen", "--launch", "--profile", "--ui"}, true, true, "--ui", false, std::nullopt},
        {{"vorlen", "--ui", "none", "--launch", "--help"}, true, true, std::nullopt, true, UiMode::None},
        {{"vorlen", "-h"}, true, false, std::nullopt, true, std::nullopt},
        {{"vorlen", "--launch", "--profile"}, false, false, std::nullopt, false, std::nullopt},
        // A profile on its own would do nothing.
        {{"vorlen", "--profile", "Work"}, false, false, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(bracketed(c.args));
        CommandLine line = parse_command_line(c.args);
        EXPECT_EQ(line.valid, c.valid);
        EXPECT_EQ(line.launch, c.launch);
        EXPECT_EQ(line.profile, c.profile);
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.ui, c.ui);
    }
}

} // namespace
} // namespace vorlen::testing
