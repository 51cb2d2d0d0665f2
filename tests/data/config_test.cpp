// The settings record: every member optional, strict values, compact writing in member order.
#include "data/config.h"

#include "support/test_support.h"

#include <functional>
#include <string>
#include <vector>

namespace vorlen {
namespace {

using testing::FailsWith;
using testing::IsOk;

// Checks the settings in both directions: read_config turns JSON text into a Config or an error,
// and write_config gives compact text with the members in a fixed order. This default text is the
// yardstick for both, so a changed default, name or order shows up here. Missing members take
// their defaults and foreign ones are ignored, but a known member with a wrong type or value fails
// the whole read.
constexpr std::string_view kDefaults =
    R"({"dark_mode":"system","show_dev_mods":false,"port":0,"check_for_updates":true,)"
    R"("open_ui":"chromium"})";

TEST(Config, defaults_write_exactly) {
    EXPECT_EQ(write_config(Config{}), kDefaults);
    // Each member differs from its default, so a writer that left one out or wrote a default in
    // its place would be noticed. 65535 is the highest port allowed.
    EXPECT_EQ(write_config(Config{.dark_mode = DarkMode::Light,
                                  .show_dev_mods = true,
                                  .port = 65535,
                                  .check_for_updates = false,
                                  .open_ui = UiMode::None}),
              R"({"dark_mode":"light","show_dev_mods":true,"port":65535,)"
              R"("check_for_updates":false,"open_ui":"none"})");
}

TEST(Config, reads_members_and_takes_defaults_for_the_rest) {
    struct Case {
        std::string text;
        // A function per row, so that a row can test single members or compare the whole written
        // text.
        std::function<void(const Config&)> check;
    };
    // Names must match in full: "port_" is a foreign member, so its -1 is neither read as a port
    // nor refused. A port of -0 is accepted and reads as 0.
    std::vector<Case> cases = {
        {"{}", [](const Config& c) { EXPECT_EQ(write_config(c), kDefaults); }},
        {" {\n} \n", [](const Config& c) { EXPECT_EQ(write_config(c), kDefaults); }},
        {R"({"port":8123,"theme":{"x":[1,2]},"other":null})",
         [](const Config& c) {
             EXPECT_EQ(c.port, 8123);
             EXPECT_EQ(c.dark_mode, DarkMode::System);
             EXPECT_EQ(c.open_ui, UiMode::Chromium);
             EXPECT_TRUE(c.check_for_updates);
             // The foreign member is not written back.
             EXPECT_EQ(write_config(c),
                       R"({"dark_mode":"system","show_dev_mods":false,"port":8123,)"
                       R"("check_for_updates":true,"open_ui":"chromium"})");
         }},
        {R"({"port":65535,"port_":-1})", [](const Config& c) { EXPECT_EQ(c.port, 65535); }},
        {R"({"port":-0})", [](const Config& c) { EXPECT_EQ(c.port, 0); }},
        {R"({"open_ui":"browser","dark_mode":"dark","show_dev_mods":true,)"
         R"("check_for_updates":false})",
         [](const Config& c) {
             EXPECT_EQ(c.open_ui, UiMode::Browser);
             EXPECT_EQ(c.dark_mode, DarkMode::Dark);
             EXPECT_TRUE(c.show_dev_mods);
             EXPECT_FALSE(c.check_for_updates);
         }},
        {std::string(kDefaults), [](const Config& c) { EXPECT_EQ(write_config(c), kDefaults); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto config = read_config(c.text);
        // Stops here on a failed read, since the next line dereferences the result.
        ASSERT_THAT(config, IsOk());
        c.check(*config);
    }
}

// The complete message is compared, so its wording and the member it names are part of what is
// checked.
TEST(Config, refuses_bad_input) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Type is checked before range. 18446744073709551616 is 2^64, one more than an unsigned 64-bit
    // integer holds, so it is reported as a floating-point number, not as a port out of range.
    // 80.0 is refused the same way, although its value is whole. In the duplicate row, byte 16,
    // counted from 1, is the closing quote of the second "port".
    for (auto [text, error] : std::vector<Case>{
             {"", "empty input: expected a JSON value"},
             {"[]", "invalid type at the top level: expected an object, found an array"},
             {"null", "invalid type at the top level: expected an object, found null"},
             {R"({"port":65536})", "invalid value at port: 65536, expected a port from 0 to 65535"},
             {R"({"port":-1})", "invalid value at port: -1, expected a port from 0 to 65535"},
             {R"({"port":18446744073709551616})", "invalid type at port: expected an integer, "
                                                  "found a floating-point number"},
             {R"({"port":1.5})", "invalid type at port: expected an integer, found a "
                                 "floating-point number"},
             {R"({"port":80.0})", "invalid type at port: expected an integer, found a "
                                  "floating-point number"},
             {R"({"port":"80"})", "invalid type at port: expected an integer, found a string"},
             {R"({"port":1,"port":1})", "duplicate field `port` at byte 16"},
             {R"({"dark_mode":null})",
              "invalid type at dark_mode: expected a string, found null"},
             {R"({"dark_mode":"Dark"})",
              "unknown variant `Dark`, expected one of `system`, `dark`, `light` at dark_mode"},
             {R"({"open_ui":"Chromium"})", "unknown variant `Chromium`, expected one of "
                                           "`chromium`, `browser`, `none` at open_ui"},
             {R"({"open_ui":"window"})", "unknown variant `window`, expected one of "
                                         "`chromium`, `browser`, `none` at open_ui"},
             {R"({"show_dev_mods":1})",
              "invalid type at show_dev_mods: expected a boolean, found an integer"},
             {R"({"check_for_updates":null})",
              "invalid type at check_for_updates: expected a boolean, found null"},
             {R"({} x)", "parse error at line 1, column 4: syntax error while parsing value - "
                         "invalid literal; last read: '{} x'; expected end of input"},
         }) {
        SCOPED_TRACE(text);
        EXPECT_THAT(read_config(text), FailsWith(std::string(error)));
    }
}

TEST(Config, ui_mode_names) {
    // Names and modes must convert both ways without loss, so text from to_string can be read
    // back.
    for (auto mode : {UiMode::Chromium, UiMode::Browser, UiMode::None})
        EXPECT_EQ(parse_ui_mode(to_string(mode)), mode);
    EXPECT_EQ(to_string(UiMode::Browser), "browser");
    EXPECT_EQ(to_string(DarkMode::Light), "light");
    // Matching is exact in letter case, and unknown or empty text gives no mode rather than
    // falling back to the default one.
    EXPECT_EQ(parse_ui_mode("Chromium"), std::nullopt);
    EXPECT_EQ(parse_ui_mode(""), std::nullopt);
}

} // namespace
} // namespace vorlen
