// The relative-path rule shared by mod ids, cache names, `files` entries and zip entry names.
#include "utils/relative_path.h"

#include "support/test_support.h"

#include <optional>

namespace vorlen {
namespace {

using namespace std::string_view_literals;

// Puts '|' between components, so a separator left inside a component would show up as a
// difference. A path without components gives "".
std::string joined(const RelativePath& path) {
    std::string text;
    for (const auto& part : path.components)
        text += (text.empty() ? "" : "|") + part;
    return text;
}

TEST(RelativePath, resolves_or_names_the_fault) {
    struct Case {
        std::string_view text;
        std::optional<std::string> components; // "a|b"; empty optional: refused with `fault`
        // Compared only when `components` is empty; accepted rows leave it at {}.
        PathFault fault;
        bool is_directory;
    };
    // The order of the checks shows where a text has two faults: "a\0/../../x" also leaves the
    // base, yet Nul is reported. One letter and a colon at the very start is a drive, so "C:x" is
    // Absolute, while "ab:" and "a/C:/x" are Colon. The sv suffix keeps the text behind a NUL,
    // which a plain literal would lose.
    const Case cases[] = {
        {"a/b", "a|b", {}, false},
        {"a\\b", "a|b", {}, false},
        {"./a//b/", "a|b", {}, true},
        {"a/../b", "b", {}, false},
        {"a/..", "", {}, false},
        {"", "", {}, false},
        {"a/b:c", {}, PathFault::Colon, false},
        {"a/C:/x", {}, PathFault::Colon, false},
        {"ab:", {}, PathFault::Colon, false},
        {"C:x", {}, PathFault::Absolute, false},
        {"c:\\x", {}, PathFault::Absolute, false},
        {"/abs", {}, PathFault::Absolute, false},
        {"\\abs", {}, PathFault::Absolute, false},
        {"..", {}, PathFault::LeavesBase, false},
        {"a/../../x", {}, PathFault::LeavesBase, false},
        {"..\\x", {}, PathFault::LeavesBase, false},
        {"a\0b"sv, {}, PathFault::Nul, false},
        {"a\0/../../x"sv, {}, PathFault::Nul, false},
        // Names Windows opens as devices, wherever they stand and whatever follows the dot.
        {"nul.txt", {}, PathFault::Reserved, false},
        {"a/COM1", {}, PathFault::Reserved, false},
        {"a\\lpt9.dll/b", {}, PathFault::Reserved, false},
        {"Con", {}, PathFault::Reserved, false},
        {"aux.tar.gz", {}, PathFault::Reserved, false},
        {"PRN /x", {}, PathFault::Reserved, false},
        {"a/CON/", {}, PathFault::Reserved, true},
        {"COM0/nul_x/CONSOLE/LPT10/comA/.con", "COM0|nul_x|CONSOLE|LPT10|comA|.con", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto path = resolve_relative(c.text);
        if (!c.components) {
            // ASSERT, as error() may be read only when there is no path.
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error(), c.fault);
            continue;
        }
        ASSERT_TRUE(path);
        EXPECT_EQ(joined(*path), *c.components);
        EXPECT_EQ(path->is_directory, c.is_directory);
    }
}

// Stricter than resolve_relative, which accepts "" and "a/b": here the text itself must be the one
// component. "COM10" and "NULL.txt" merely resemble device names and pass.
TEST(RelativePath, plain_names_are_one_component) {
    for (std::string_view good : {"Foo"sv, "Foo.Bar-1_2"sv, "a b"sv, "..."sv, "BepInEx_v5.4.4.0.zip"sv,
                              "CONSOLE"sv, "COM10"sv, "NULL.txt"sv})
        EXPECT_TRUE(is_plain_name(good)) << good;
    for (std::string_view bad : {""sv, "."sv, ".."sv, "a/b"sv, "a\\b"sv, "C:x"sv, "a:b"sv, "a\0b"sv, "CON"sv,
                                "nul.txt"sv, "Com1"sv, "lpt9.cfg"sv, "Aux"sv, "prn.x.y"sv})
        EXPECT_FALSE(is_plain_name(bad)) << bad;
}

// The backslash becomes a separator, the blank stays, and the trailing slash is dropped:
// std::filesystem::path would compare "/base/x/y z/" as different.
TEST(RelativePath, joins_component_by_component) {
    auto path = resolve_relative("x\\y z/");
    ASSERT_TRUE(path);
    EXPECT_EQ(join_below("/base", *path), std::filesystem::path("/base/x/y z"));
}

} // namespace
} // namespace vorlen
