// The relative-path rule shared by mod ids, cache names, `files` entries and zip entry names.
#include "utils/relative_path.h"

#include "support/test_support.h"

#include <optional>

namespace vorlen {
namespace {

using namespace std::string_view_literals;

std::string joined(const RelativePath& path) {
    std::string text;
    for (const auto& part : path.components)
        text += (text.empty() ? "" : "|") + part;
    return text;
}

TEST(RelativePath, resolves_or_names_the_fault) {
    struct Case {
        std::string_view text;
        ColonRule colons;
        std::optional<std::string> components; // "a|b"; empty optional: refused with `fault`
        PathFault fault;
        bool is_directory;
    };
    constexpr auto D = ColonRule::DriveOnly;
    constexpr auto A = ColonRule::Anywhere;
    const Case cases[] = {
        {"a/b", D, "a|b", {}, false},
        {"a\\b", D, "a|b", {}, false},
        {"./a//b/", D, "a|b", {}, true},
        {"a/../b", A, "b", {}, false},
        {"a/..", A, "", {}, false},
        {"", D, "", {}, false},
        {"a/b:c", D, "a|b:c", {}, false},
        {"a/b:c", A, {}, PathFault::Colon, false},
        {"a/C:/x", A, {}, PathFault::Colon, false},
        {"C:x", D, {}, PathFault::Absolute, false},
        {"c:\\x", D, {}, PathFault::Absolute, false},
        {"/abs", D, {}, PathFault::Absolute, false},
        {"\\abs", A, {}, PathFault::Absolute, false},
        {"..", D, {}, PathFault::LeavesBase, false},
        {"a/../../x", D, {}, PathFault::LeavesBase, false},
        {"..\\x", A, {}, PathFault::LeavesBase, false},
        {"a\0b"sv, D, {}, PathFault::Nul, false},
        {"a\0/../../x"sv, A, {}, PathFault::Nul, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.colons == A ? " (no colons)" : ""));
        auto path = resolve_relative(c.text, c.colons);
        if (!c.components) {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error(), c.fault);
            continue;
        }
        ASSERT_TRUE(path);
        EXPECT_EQ(joined(*path), *c.components);
        EXPECT_EQ(path->is_directory, c.is_directory);
    }
}

TEST(RelativePath, plain_names_are_one_component) {
    for (std::string_view good : {"Foo"sv, "Foo.Bar-1_2"sv, "a b"sv, "..."sv, "BepInEx_v5.4.4.0.zip"sv})
        EXPECT_TRUE(is_plain_name(good)) << good;
    for (std::string_view bad : {""sv, "."sv, ".."sv, "a/b"sv, "a\\b"sv, "C:x"sv, "a:b"sv, "a\0b"sv})
        EXPECT_FALSE(is_plain_name(bad)) << bad;
}

TEST(RelativePath, joins_component_by_component) {
    auto path = resolve_relative("x/C:y", ColonRule::DriveOnly);
    ASSERT_TRUE(path);
    EXPECT_EQ(join_below("/base", *path), std::filesystem::path("/base/x/C:y"));
}

} // namespace
} // namespace vorlen
