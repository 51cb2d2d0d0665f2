// Semantic versions and version requirements: parsing, ordering and matching.
#include "data/version.h"

#include "utils/text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <tuple>

namespace vorlen {

namespace {

// Text becomes a Version or a VersionReq through shared helpers: split_version_text cuts off
// pre-release and build, split breaks up the numbers, and parse_number and parse_identifiers check
// the pieces. The helpers fail with a bare reason, which the two public parse functions wrap with
// the full text. A requirement is a list of alternatives, each a set of comparators. Matching runs
// from VersionReq::matches through set_matches, which decides on pre-releases, to
// Comparator::matches, which relies on the ordering of Version.
bool is_identifier_char(char c) {
    return is_alnum(c) || c == '-';
}

constexpr std::string_view kSpace = " \t\r\n";

// Returns at least one piece and keeps empty ones: "1..2" gives "1", "" and "2", and empty text
// gives one empty piece. The parsers rely on this to reject doubled or trailing separators. The
// pieces are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return pieces;
        text.remove_prefix(at + separator.size());
    }
}

Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
    if (text.empty())
        return fail(fmt::format("empty {} number", what));
    if (!all_digits(text))
        return fail(fmt::format("{} number `{}` is not a number", what, text));
    // A lone "0" passes, "01" does not.
    if (text.size() > 1 && text[0] == '0')
        return fail(fmt::format("leading zero in {} number `{}`", what, text));
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only digits get this far, so what is left to fail is overflow: 18446744073709551615 still
    // fits, one more does not.
    if (ec != std::errc() || end != text.data() + text.size())
        return fail(fmt::format("{} number `{}` is too large", what, text));
    return value;
}

// Dot-separated identifiers; numeric pre-release identifiers may not have leading zeros, build
// identifiers may.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, std::string_view what,
                                                   bool check_leading_zero) {
    std::vector<std::string> identifiers;
    for (auto piece : split(text, ".")) {
        if (piece.empty())
            return fail(fmt::format("empty identifier in {}", what));
        if (!std::all_of(piece.begin(), piece.end(), is_identifier_char))
            return fail(fmt::format("invalid character in {} identifier `{}`", what, piece));
        // Applies to wholly numeric identifiers only: "01" is refused in a pre-release, "0a" is
        // accepted. compare_identifier depends on this when it ranks numbers by length.
        if (check_leading_zero && all_digits(piece) && piece.size() > 1 && piece[0] == '0')
            return fail(fmt::format("leading zero in {} identifier `{}`", what, piece));
        identifiers.emplace_back(piece);
    }
    return identifiers;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_numeric = all_digits(a);
    bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // No leading zeros, so the longer number is the larger; this also works past 64 bits.
        if (a.size() != b.size())
            return a.size() <=> b.size();
        // At equal length, digit strings sort as text exactly as they do as numbers.
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below one with letters or hyphens, so 1.0.0-1 comes before
    // 1.0.0-alpha.
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// The pieces of a version text, pre-release and build split off.
struct VersionText {
    std::string_view core;
    // Set but empty when the dash is there with nothing after it, as in "1.0.0-". The distinction
    // lets parse_identifiers reject that text instead of reading it as a release.
    std::optional<std::string_view> pre;
    std::optional<std::string_view> build;
};

VersionText split_version_text(std::string_view text) {
    VersionText pieces;
    // The build has to go first because it may contain a dash: "1.0.0+a-b" has the build "a-b" and
    // no pre-release. After that the first dash counts, so "1.0.0-rc-1" has the pre-release
    // "rc-1".
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        pieces.build = text.substr(plus + 1);
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pieces.pre = text.substr(dash + 1);
        text = text.substr(0, dash);
    }
    pieces.core = text;
    return pieces;
}

constexpr std::array<std::string_view, 3> kPartNames = {"major", "minor", "patch"};

Result<Version> parse_version_detail(std::string_view text) {
    if (text.empty())
        return fail("empty text");
    auto pieces = split_version_text(text);
    auto numbers = split(pieces.core, ".");
    if (numbers.size() < 3)
        return fail(fmt::format("expected major.minor.patch, found only {} number{}", numbers.size(),
                                numbers.size() == 1 ? "" : "s"));
    if (numbers.size() > 3)
        return fail("expected major.minor.patch, found more than three numbers");
    std::array<std::uint64_t, 3> parts{};
    for (std::size_t i = 0; i < 3; ++i)
        parts[i] = TRY(parse_number(numbers[i], kPartNames[i]));
    std::vector<std::string> pre;
    if (pieces.pre)
        pre = TRY(parse_identifiers(*pieces.pre, "pre-release", true));
    std::string build;
    if (pieces.build) {
        // The identifiers are only checked and then dropped; the build is kept as one string,
        // since ordering never looks inside it.
        TRY(parse_identifiers(*pieces.build, "build metadata", false));
        build = std::string(*pieces.build);
    }
    return Version(parts[0], parts[1], parts[2], std::move(pre), std::move(build));
}

using Op = VersionReq::Comparator::Op;

struct OpPrefix {
    std::string_view text;
    Op op;
};

// Longer operators first, so ">=" is not read as ">".
constexpr std::array<OpPrefix, 7> kOperators = {{
    {">=", Op::GreaterEq},
    {"<=", Op::LessEq},
    {">", Op::Greater},
    {"<", Op::Less},
    {"=", Op::Exact},
    {"~", Op::Tilde},
    {"^", Op::Caret},
}};

bool is_wildcard(std::string_view part) { return part == "*" || part == "x" || part == "X"; }

Result<VersionReq::Comparator> parse_comparator(std::string_view text) {
    if (text.empty())
        return fail("empty comparator");
    VersionReq::Comparator comparator;
    // Stays empty when no operator is written, which the end of the function needs to tell a bare
    // "1.2" from "^1.2" or "=1.2".
    std::optional<Op> op;
    for (const auto& candidate : kOperators) {
        if (text.starts_with(candidate.text)) {
            op = candidate.op;
            text.remove_prefix(candidate.text.size());
            break;
        }
    }
    text = trim(text, kSpace);
    if (text.empty())
        return fail("missing version after the operator");
    // The space after an operator is already trimmed, so ">= 1.2" passes, while ">=1.2 <2" is
    // stopped here for want of a comma.
    if (text.find_first_of(" \t\r\n") != std::string_view::npos)
        return fail(fmt::format("unexpected whitespace in `{}` (comparators are joined by commas)",
                                text));

    auto pieces = split_version_text(text);
    auto numbers = split(pieces.core, ".");
    if (numbers.size() > 3)
        return fail(fmt::format("`{}` has more than three numbers", text));
    std::array<std::uint64_t, 3> parts{};
    bool wildcard = false;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // A wildcard leaves its number at 0 and does not raise `parts`, so "1.x" ends with parts
        // 1. Once one was seen, only wildcards may follow: "1.*.3" fails.
        if (is_wildcard(numbers[i])) {
            wildcard = true;
            continue;
        }
        if (wildcard)
            return fail(fmt::format("a number after a wildcard in `{}`", text));
        parts[i] = TRY(parse_number(numbers[i], kPartNames[i]));
        comparator.parts = static_cast<int>(i) + 1;
    }
    if (pieces.pre) {
        // matches looks at the pre-release only when all three numbers are given, so in
        // "1.2-alpha" it would have no effect.
        if (comparator.parts < 3)
            return fail(fmt::format("a pre-release needs all three numbers in `{}`", text));
        comparator.pre = TRY(parse_identifiers(*pieces.pre, "pre-release", true));
    }
    // Checked for form and then discarded, as build metadata plays no part in matching.
    if (pieces.build)
        TRY(parse_identifiers(*pieces.build, "build metadata", false));

    comparator.major = parts[0];
    comparator.minor = parts[1];
    comparator.patch = parts[2];
    // Here the version is just a wildcard, and no version lies above or below all versions. ">=*"
    // and "<=*" pass and become a plain wildcard below.
    if (comparator.parts == 0 && (op == Op::Greater || op == Op::Less))
        return fail(fmt::format("`{}` matches no version", text));
    // Without an operator, "1.2.*" becomes Wildcard and takes 1.2.x only, whereas "1.2" becomes
    // Caret and also takes 1.3.0. A written operator is kept when at least one number is given.
    if (!op)
        comparator.op = wildcard ? Op::Wildcard : Op::Caret;
    else
        comparator.op = comparator.parts == 0 ? Op::Wildcard : *op;
    return comparator;
}

// Compares the leading `parts` numbers of the version with the comparator's.
std::strong_ordering compare_prefix(const Version& v, const VersionReq::Comparator& c) {
    auto a = std::tuple(v.major(), c.parts > 1 ? v.minor() : 0, c.parts > 2 ? v.patch() : 0);
    auto b = std::tuple(c.major, c.parts > 1 ? c.minor : 0, c.parts > 2 ? c.patch : 0);
    return a <=> b;
}

// One such comparator opens the door for the whole set: with ">=1.2.3-alpha, <2.0.0", version
// 1.2.3-beta goes on to the comparators, but 1.3.0-alpha is turned away.
bool allows_pre_release(const std::vector<VersionReq::Comparator>& set, const Version& v) {
    return std::any_of(set.begin(), set.end(), [&](const VersionReq::Comparator& c) {
        return c.parts == 3 && !c.pre.empty() && c.major == v.major() && c.minor == v.minor() &&
               c.patch == v.patch();
    });
}

bool matches_everything(const std::vector<VersionReq::Comparator>& set) {
    return std::all_of(set.begin(), set.end(),
                       [](const VersionReq::Comparator& c) { return c.parts == 0; });
}

bool set_matches(const std::vector<VersionReq::Comparator>& set, const Version& v) {
    // "*" means every version, a pre-release included.
    if (matches_everything(set))
        return true;
    // This has to come before the comparators, since ordering alone would let 2.0.0-alpha satisfy
    // "<2.0.0".
    if (!v.pre_release().empty() && !allows_pre_release(set, v))
        return false;
    return std::all_of(set.begin(), set.end(),
                       [&](const VersionReq::Comparator& c) { return c.matches(v); });
}

} // namespace

Result<Version> Version::parse(std::string_view text) {
    auto version = parse_version_detail(text);
    if (!version)
        return fail(fmt::format("invalid version `{}`", text), std::move(version).error());
    return version;
}

std::string Version::to_string() const {
    std::string text = fmt::format("{}.{}.{}", m_major, m_minor, m_patch);
    if (!m_pre.empty())
        text += "-" + fmt::format("{}", fmt::join(m_pre, "."));
    if (!m_build.empty())
        text += "+" + m_build;
    return text;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = std::tie(m_major, m_minor, m_patch) <=>
                 std::tie(other.m_major, other.m_minor, other.m_patch);
        c != 0)
        return c;
    // A release ranks above any of its pre-releases.
    if (m_pre.empty() || other.m_pre.empty())
        return m_pre.empty() <=> other.m_pre.empty();
    std::size_t common = std::min(m_pre.size(), other.m_pre.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto c = compare_identifier(m_pre[i], other.m_pre[i]); c != 0)
            return c;
    }
    // With the common identifiers equal, the longer list ranks higher: 1.0.0-alpha comes before
    // 1.0.0-alpha.1.
    return m_pre.size() <=> other.m_pre.size();
}

bool VersionReq::Comparator::matches(const Version& v) const {
    // Reached when a bare wildcard stands beside other comparators, as in "*, >=1.2"; a set of
    // nothing but wildcards is settled in set_matches.
    if (parts == 0)
        return true;
    // Only a comparator with all three numbers takes the pre-release into account.
    auto full = [&] { return v <=> Version(major, minor, patch, pre); };
    auto prefix = [&] { return compare_prefix(v, *this); };
    auto order = [&] { return parts == 3 ? full() : prefix(); };
    switch (op) {
    case Op::Exact:
    case Op::Wildcard:
        return order() == 0;
    case Op::Greater:
        return order() > 0;
    case Op::GreaterEq:
        return order() >= 0;
    case Op::Less:
        return order() < 0;
    case Op::LessEq:
        return order() <= 0;
    case Op::Tilde:
        // "~1" takes every 1.x and "~1.2" every 1.2.x. "~1.2.3" stays within 1.2.x too, but starts
        // at 1.2.3.
        if (v.major() != major || (parts >= 2 && v.minor() != minor))
            return false;
        return parts < 3 || full() >= 0;
    case Op::Caret:
        // Caret holds the leftmost non-zero number fixed and lets those after it grow: "^1.2.3"
        // takes 1.9.0 but not 2.0.0.
        if (v.major() != major)
            return false;
        if (parts == 1)
            return true;
        if (parts == 2)
            return major > 0 ? v.minor() >= minor : v.minor() == minor;
        if (major > 0)
            return full() >= 0;
        // From here major is 0, so minor must agree: "^0.2.3" takes 0.2.5 but not 0.3.0.
        if (v.minor() != minor)
            return false;
        if (minor > 0)
            return full() >= 0;
        // With major and minor both 0, only the same patch is left. The full comparison still
        // matters for pre-releases: "^0.0.3-beta" takes 0.0.3 but not 0.0.3-alpha.
        return v.patch() == patch && full() >= 0;
    }
    return false;
}

Result<VersionReq> VersionReq::parse(std::string_view text) {
    VersionReq req;
    req.m_text = std::string(text);
    // ">=1.2, <2 || 3" yields two sets, the first with two comparators. Because split keeps empty
    // pieces, empty text, a trailing comma or a trailing "||" reaches parse_comparator as an empty
    // piece and fails the whole requirement. Sets stored here are therefore never empty.
    for (auto alternative : split(text, "||")) {
        std::vector<Comparator> set;
        for (auto piece : split(alternative, ",")) {
            auto comparator = parse_comparator(trim(piece, kSpace));
            if (!comparator)
                return fail(fmt::format("invalid version requirement `{}`", text),
                            std::move(comparator).error());
            set.push_back(std::move(*comparator));
        }
        req.m_alternatives.push_back(std::move(set));
    }
    return req;
}

bool VersionReq::matches(const Version& version) const {
    if (m_alternatives.empty())
        return true;
    return std::any_of(m_alternatives.begin(), m_alternatives.end(),
                       [&](const auto& set) { return set_matches(set, version); });
}

} // namespace vorlen
