// Small ASCII text helpers shared by the readers of HTTP heads, versions, logs and settings files.
// ASCII only on purpose: every caller compares protocol words, keys or file names, never prose.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace vorlen {

// Plain comparisons rather than <cctype>: those follow the C locale and take bytes above 127
// only as unsigned char.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

/// The blanks of C's isspace: space, tab, CR, LF, form feed and vertical tab.
inline constexpr std::string_view kWhitespace = " \t\r\n\f\v";
constexpr bool is_space(char c) { return kWhitespace.find(c) != std::string_view::npos; }

inline std::string to_lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
}

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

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

/// `text` without the characters of `blanks` at its end.
inline std::string_view trim_end(std::string_view text, std::string_view blanks = " \t") {
    const auto last = text.find_last_not_of(blanks);
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

/// Nothing but characters of `blanks` (or empty).
inline bool is_blank(std::string_view text, std::string_view blanks = kWhitespace) {
    return text.find_first_not_of(blanks) == std::string_view::npos;
}

} // namespace vorlen
