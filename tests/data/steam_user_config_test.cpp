// Steam's user files: the most recent user, the game's launch options, the Proton override merged
// into them, and the edit that changes nothing else. The localconfig.vdf and loginusers.vdf
// fixtures in tests/fixtures/steam_user are made by hand from the format (no public sample).
#include "data/steam_user_config.h"

#include "support/test_support.h"

namespace vorlen {
namespace {

using testing::FailsWith;
using testing::IsOk;
using testing::read_file;

std::filesystem::path fixture(std::string_view name) {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "steam_user" / name;
}

constexpr std::string_view kGame = "610370";

TEST(SteamUsers, most_recent_user_and_its_folder) {
    auto user = most_recent_user(read_file(fixture("loginusers.vdf")));
    ASSERT_THAT(user, IsOk());
    ASSERT_TRUE(user->has_value());
    EXPECT_EQ((*user)->steam_id, "76561198012345678");
    EXPECT_EQ((*user)->account_id, 52079950u); // 76561198012345678 - 76561197960265728
    EXPECT_EQ(local_config_path("/home/deck/.steam/steam", **user),
              std::filesystem::path("/home/deck/.steam/steam/userdata/52079950/config/localconfig.vdf"));

    auto nobody = most_recent_user("\"users\" { \"76561198000000001\" { \"MostRecent\" \"0\" } }");
    ASSERT_THAT(nobody, IsOk());
    EXPECT_FALSE(nobody->has_value());
    EXPECT_THAT(most_recent_user("\"users\" { \"12\" { \"MostRecent\" \"1\" } }"),
                FailsWith("'12' is not a SteamID64"));
    EXPECT_THAT(most_recent_user("\"other\" { }"), FailsWith("no 'users' block"));
}

TEST(SteamLaunchOptions, read_from_each_layout) {
    EXPECT_EQ(launch_options(read_file(fixture("localconfig.vdf")), kGame).value(), "");
    EXPECT_EQ(launch_options(read_file(fixture("localconfig.vdf")), "220").value(), "-novid -console");
    EXPECT_EQ(launch_options(read_file(fixture("localconfig_options.vdf")), kGame).value(),
              R"(WINEDLLOVERRIDES="dinput8=n,b" %command% -windowed)");
    EXPECT_EQ(launch_options(read_file(fixture("localconfig_no_entry.vdf")), kGame).value(), "");
    EXPECT_THAT(launch_options("\"UserLocalConfigStore\" { \"Software\" { } }", kGame),
                FailsWith("no 'Valve' block"));
}

TEST(SteamLaunchOptions, override_recognised_and_merged) {
    struct Case {
        std::string_view before;
        bool has;
        std::string_view after;
    };
    const Case cases[] = {
        {"", false, R"(WINEDLLOVERRIDES="winhttp=n,b" %command%)"},
        {"   ", false, R"(WINEDLLOVERRIDES="winhttp=n,b" %command%)"},
        {R"(WINEDLLOVERRIDES="winhttp=n,b" %command%)", true, R"(WINEDLLOVERRIDES="winhttp=n,b" %command%)"},
        {R"(WINEDLLOVERRIDES=winhttp=n %command% -x)", true, R"(WINEDLLOVERRIDES=winhttp=n %command% -x)"},
        {R"(WINEDLLOVERRIDES="dinput8,winhttp=n,b" %command%)", true, R"(WINEDLLOVERRIDES="dinput8,winhttp=n,b" %command%)"},
        // The game's arguments (no %command%) stay its arguments.
        {"-windowed -skipintro", false, R"(WINEDLLOVERRIDES="winhttp=n,b" %command% -windowed -skipintro)"},
        // Other variables and wrappers stay before the command.
        {"PROTON_LOG=1 gamemoderun %command% -x", false,
         R"(WINEDLLOVERRIDES="winhttp=n,b" PROTON_LOG=1 gamemoderun %command% -x)"},
        // An override of another DLL keeps it: one variable, both entries.
        {R"(WINEDLLOVERRIDES="dinput8=n,b" %command% -windowed)", false,
         R"(WINEDLLOVERRIDES="dinput8=n,b;winhttp=n,b" %command% -windowed)"},
        {R"(PROTON_LOG=1 WINEDLLOVERRIDES='d3d11=n;dxgi=n' %command%)", false,
         R"(PROTON_LOG=1 WINEDLLOVERRIDES='d3d11=n;dxgi=n;winhttp=n,b' %command%)"},
        {R"(WINEDLLOVERRIDES=d3d11=n %command%)", false, R"(WINEDLLOVERRIDES="d3d11=n;winhttp=n,b" %command%)"},
        // winhttp set to the builtin (or off) is replaced, not repeated.
        {R"(WINEDLLOVERRIDES="winhttp=b" %command%)", false, R"(WINEDLLOVERRIDES="winhttp=n,b" %command%)"},
        {R"(WINEDLLOVERRIDES="winhttp,dinput8=b;version=n" %command%)", false,
         R"(WINEDLLOVERRIDES="dinput8=b;version=n;winhttp=n,b" %command%)"},
        {R"(WINEDLLOVERRIDES="winhttp=" %command%)", false, R"(WINEDLLOVERRIDES="winhttp=n,b" %command%)"},
        // After %command% it is an argument of the game, not the environment.
        {R"(%command% WINEDLLOVERRIDES="winhttp=n,b")", false,
         R"(WINEDLLOVERRIDES="winhttp=n,b" %command% WINEDLLOVERRIDES="winhttp=n,b")"},
        // A longer variable name is another variable.
        {R"(MY_WINEDLLOVERRIDES="winhttp=n,b" %command%)", false,
         R"(WINEDLLOVERRIDES="winhttp=n,b" MY_WINEDLLOVERRIDES="winhttp=n,b" %command%)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before));
        EXPECT_EQ(has_proton_override(c.before), c.has);
        EXPECT_EQ(with_proton_override(c.before), c.after);
        EXPECT_TRUE(has_proton_override(with_proton_override(c.before)));
    }
}

TEST(SteamLaunchOptions, edit_changes_only_the_option) {
    struct Case {
        std::string file;
        std::string line_end;
        std::string removed;
        std::string added;
    };
    const std::string value = R"("WINEDLLOVERRIDES=\"winhttp=n,b\" %command%")";
    const Case cases[] = {
        // A new LaunchOptions line at the end of the game's block, in its indentation.
        {"localconfig.vdf", "\n", "", "\t\t\t\t\t\t\"LaunchOptions\"\t\t" + value + "\n"},
        {"localconfig.vdf", "\r\n", "", "\t\t\t\t\t\t\"LaunchOptions\"\t\t" + value + "\r\n"},
        // Only the value token of an existing option.
        {"localconfig_options.vdf", "\n", R"("WINEDLLOVERRIDES=\"dinput8=n,b\" %command% -windowed")",
         R"("WINEDLLOVERRIDES=\"dinput8=n,b;winhttp=n,b\" %command% -windowed")"},
        // A new entry for the game at the end of "apps".
        {"localconfig_no_entry.vdf", "\n", "",
         "\t\t\t\t\t\"610370\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t" + value + "\n\t\t\t\t\t}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.line_end == "\n" ? "" : " with CRLF"));
        std::string before = read_file(fixture(c.file));
        if (c.line_end == "\r\n") {
            std::string crlf;
            for (char ch : before)
                crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
            before = crlf;
        }
        const std::string options = with_proton_override(launch_options(before, kGame).value());
        auto after = set_launch_options(before, kGame, options);
        ASSERT_THAT(after, IsOk());
        // Taking out what was added (putting back what it replaced) gives the file byte for byte.
        const auto at = after->find(c.added);
        ASSERT_NE(at, std::string::npos) << *after;
        std::string undone = *after;
        undone.replace(at, c.added.size(), c.removed);
        EXPECT_EQ(undone, before);
        // The insertion lands on its own lines, before the closing brace.
        EXPECT_TRUE(at > 0 && ((*after)[at - 1] == '\n' || !c.removed.empty()));
        // Read back, the game has the override and every other app what it had.
        EXPECT_EQ(launch_options(*after, kGame).value(), options);
        EXPECT_EQ(launch_options(*after, "220").value(), launch_options(before, "220").value());
        EXPECT_EQ(set_launch_options(*after, kGame, options).value(), *after);
    }
}

TEST(SteamLaunchOptions, quotes_and_backslashes_written_escaped) {
    const std::string before = read_file(fixture("localconfig.vdf"));
    const std::string options = R"(A="x\y" %command%)";
    auto after = set_launch_options(before, "220", options);
    ASSERT_THAT(after, IsOk());
    EXPECT_NE(after->find(R"("LaunchOptions"		"A=\"x\\y\" %command%")"), std::string::npos);
    EXPECT_EQ(launch_options(*after, "220").value(), options);
    EXPECT_THAT(set_launch_options("\"UserLocalConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { } } } }",
                                   kGame, options),
                FailsWith("no 'apps' block"));
}

} // namespace
} // namespace vorlen
