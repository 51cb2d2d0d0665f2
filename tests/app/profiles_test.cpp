/*
 * Checks three things done with profiles: naming them, turning one into a text code and back, and
 * storing them per game in a file. Tables of cases drive the name rules and the refused codes, and
 * the trace set for each row tells which one failed. The code and store tests make a round trip
 * and compare chosen fields with what went in, so a new field needs its own check here.
 */
#include "app/profiles.h"

#include "support/test_support.h"

namespace vorlen::testing {
namespace {

TEST(ProfileNames, follow_the_rule_and_compare_without_case) {
    // The length limit lies between 64 and 65. "\xc2\x85" is valid UTF-8 for the control character
    // U+0085, which a check of single bytes below 0x20 would miss, while the byte 0xff never
    // occurs in UTF-8.
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"Default", true}, {std::string(64, 'x'), true}, {"Zwölf Züge", true}, {"a (2)", true},
        {"", false}, {std::string(65, 'x'), false}, {"a/b", false}, {"a\\b", false}, {"a\tb", false},
        {"a\x7f", false}, {"next \xc2\x85line", false}, {"bad \xff utf-8", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_profile_name(c.name).has_value(), c.ok);
    }
    GameProfiles profiles{.active = "Work", .profiles = {{.name = "Work"}, {.name = "Play"}, {.name = "Play (2)"}}};
    // Comparing addresses shows that the result points into the given profiles and is no copy.
    EXPECT_EQ(find_profile(profiles, "PLAY"), &profiles.profiles[1]);
    // "work" clashes with "Work" despite the case, yet the new name keeps the spelling asked for.
    EXPECT_EQ(free_profile_name(profiles, "work"), "work (2)");
    // "Play" and "Play (2)" are both taken, so the number goes on to 3.
    EXPECT_EQ(free_profile_name(profiles, "Play"), "Play (3)");
    EXPECT_EQ(free_profile_name(profiles, "New"), "New");
}

TEST(ProfileCodes, carry_a_profile_and_refuse_what_the_rules_refuse) {
    Profile profile{.name = "Mine",
                    .mods = {{"Bar", *Version::parse("2.0.0-beta.1"), false}, {"Foo", *Version::parse("1.0.0"), true}},
                    .settings = {{"BepInEx.cfg", "[Logging]\r\n"}, {"pack.cfg", "Speed = 7\n"}}};
    const std::string code = profile_code("Desperados3", profile);
    ASSERT_TRUE(code.starts_with("vorlen1:"));
    // Blanks and a line feed around the code, as pasting may add, must not matter.
    auto read = read_profile_code("  " + code + "\n");
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(read->game, "Desperados3");
    ASSERT_EQ(read->profile.mods.size(), 2u);
    EXPECT_EQ(read->profile.mods[0].version.to_string(), "2.0.0-beta.1");
    EXPECT_FALSE(read->profile.mods[0].enabled);
    EXPECT_EQ(read->profile.settings, profile.settings);

    // These cases are bare JSON without "vorlen1:", so the reader has to accept that form for each
    // row to reach the rule it names.
    struct Case {
        const char* label;
        std::string json;
        const char* error;
    } cases[] = {
        {"another version", R"({"v":2,"game":"g","mods":[]})", "it is of version 2, this vorlen reads version 1"},
        {"no mods", R"({"v":1,"game":"g"})", "the code has no \"mods\""},
        {"a mod id that climbs", R"({"v":1,"game":"g","mods":[{"id":"..","version":"1.0.0","enabled":true}]})",
         "Invalid mod id: '..'"},
        {"a mod twice", R"({"v":1,"game":"g","mods":[{"id":"a","version":"1.0.0","enabled":true},)"
                        R"({"id":"a","version":"1.0.0","enabled":true}]})", "the mod 'a' is listed twice"},
        {"a settings name that climbs", R"({"v":1,"game":"g","mods":[],"settings":{"../x.cfg":"x"}})",
         "'../x.cfg' is not a settings file name"},
        {"a settings name below a folder", R"({"v":1,"game":"g","mods":[],"settings":{"a\\x.cfg":"x"}})",
         "'a\\x.cfg' is not a settings file name"},
        {"a device name", R"({"v":1,"game":"g","mods":[],"settings":{"CON.cfg":"x"}})",
         "'CON.cfg' is not a settings file name"},
        {"settings that are not text", R"({"v":1,"game":"g","mods":[],"settings":{"a.cfg":1}})",
         "the settings file 'a.cfg' is a number, not text"},
        {"a duplicate key", R"({"v":1,"v":1,"game":"g","mods":[]})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto result = read_profile_code(c.json);
        // Reading the error below needs a failed result; a code wrongly accepted ends the whole
        // test here, leaving later rows untried.
        ASSERT_FALSE(result.has_value());
        EXPECT_THAT(result.error().to_string(), ::testing::StartsWith("Invalid profile code: "));
        EXPECT_THAT(result.error().to_string(), ::testing::HasSubstr(c.error));
    }
}

TEST(ProfileStore, round_trips_through_the_file_and_reads_an_absent_one_as_empty) {
    TempDir dir;
    const auto path = profiles_path(dir / "data.json");
    // Nothing has been saved yet, so a file that does not exist must load as success with no
    // games.
    EXPECT_THAT(load_profiles(path), IsOk());
    EXPECT_TRUE(load_profiles(path)->empty());
    ProfileStore store;
    store["Desperados3"] = GameProfiles{
        .active = "Play",
        .profiles = {{.name = "Default", .mods = {}, .settings = {}},
                     {.name = "Play", .mods = {{"Foo", *Version::parse("1.2.3"), false}}, .settings = {{"a.cfg", "x = 1\n"}}}}};
    ASSERT_THAT(save_profiles(path, store), IsOk());
    auto loaded = load_profiles(path);
    ASSERT_THAT(loaded, IsOk());
    const GameProfiles& game = loaded->at("Desperados3");
    EXPECT_EQ(game.active, "Play");
    // Stops the test before index 1 is used on a shorter list.
    ASSERT_EQ(game.profiles.size(), 2u);
    EXPECT_EQ(game.profiles[1].mods[0].version.to_string(), "1.2.3");
    EXPECT_EQ(game.profiles[1].settings.at("a.cfg"), "x = 1\n");
}

} // namespace
} // namespace vorlen::testing
