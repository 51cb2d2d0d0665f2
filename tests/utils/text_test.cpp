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

    EXPECT_EQ(trim_end("yes \t\r\n\v\f", kWhitespace), "yes");
    EXPECT_EQ(trim_end("  yes  "), "  yes");
    EXPECT_EQ(trim_end(" \r\n", kWhitespace), "");
    EXPECT_TRUE(is_blank(" \t\r\n\f\v"));
    EXPECT_TRUE(is_blank(""));
    EXPECT_FALSE(is_blank(" \0 "sv));
    EXPECT_FALSE(is_blank("\f", " \t\r\n")); // JSON's blanks are not C's
}

// Each class against every byte: a locale's letters or a sign-extended byte never slip in.
TEST(Text, character_classes_are_ascii) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool digit = byte >= '0' && byte <= '9';
        const bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        const bool space = byte == ' ' || (byte >= '\t' && byte <= '\r');
        SCOPED_TRACE(byte);
        EXPECT_EQ(is_digit(c), digit);
        EXPECT_EQ(is_alpha(c), letter);
        EXPECT_EQ(is_alnum(c), digit || letter);
        EXPECT_EQ(is_space(c), space);
        EXPECT_EQ(ascii_lower(c), byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : c);
    }
}

} // namespace
} // namespace vorlen
