// Small ASCII text helpers shared by the readers of HTTP heads, versions, logs and settings files.
// ASCII only on purpose: every caller compares protocol words, keys or file names, never prose.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace vorlen {

inline char ascii_lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

inline std::string to_lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
}

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// Not empty, and nothing but 0-9.
inline bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, is_digit);
}

/// `text` without the characters of `blanks` at either end.
inline std::string_view trim(std::string_view text, std::string_view blanks = " \t") {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace vorlen
