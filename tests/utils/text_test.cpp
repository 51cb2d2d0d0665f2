// The ASCII helpers: protocol words and keys only, so bytes above 127 are never folded.
#include "utils/text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vorlen {
namespace {

using namespace std::string_view_literals;

TEST(Text, case_blind_comparison_folds_ascii_only) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Content-Length", "content-length", true},
        {"LOCALHOST", "localhost", true},
        {"abc", "abcd", false},
        {"", "", true},
        {"\xC3\x84", "\xC3\xA4", false}, // Ä and ä stay apart: not ASCII
        {"a\0b"sv, "A\0B"sv, true},
        {"[", "{", false},               // 0x5B and 0x7B differ by the case bit, yet are no letters
    };
    for (const auto& c : cases)
        EXPECT_EQ(equals_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(to_lower("BepInEx.CFG \xC3\x84"), "bepinex.cfg \xC3\x84");
}

TEST(Text, digits_and_trimming) {
    EXPECT_TRUE(all_digits("0123456789"));
    EXPECT_FALSE(all_digits(""));
    EXPECT_FALSE(all_digits("12a"));
    EXPECT_FALSE(all_digits("-1"));
    EXPECT_FALSE(all_digits("\xD9\xA1")); // an Arabic-Indic digit is not a digit here

    EXPECT_EQ(trim("  a b \t"), "a b");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("\r\nkey\r\n", "\r\n"), "key");
    EXPECT_EQ(trim("\nkey "), "\nkey"); // only the blanks asked for
}

} // namespace
} // namespace vorlen
