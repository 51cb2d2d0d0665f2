// Semantic Versioning 2.0.0 versions and version requirements.
#pragma once

#include "utils/error.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

class Version {
public:
    Version() = default;
    Version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
            std::vector<std::string> pre = {}, std::string build = {})
        : m_major(major), m_minor(minor), m_patch(patch), m_pre(std::move(pre)),
          m_build(std::move(build)) {}

    /// Parses "major.minor.patch[-pre][+build]" strictly: all three numbers, no leading zeros,
    /// no "v" prefix, no surrounding whitespace. The error reads "invalid version `<text>`"
    /// with the reason as its cause.
    [[nodiscard]] static Result<Version> parse(std::string_view text);

    std::uint64_t major() const { return m_major; }
    std::uint64_t minor() const { return m_minor; }
    std::uint64_t patch() const { return m_patch; }
    const std::vector<std::string>& pre_release() const { return m_pre; }
    const std::string& build() const { return m_build; }

    /// The canonical text.
    std::string to_string() const;

    /// Precedence: pre-release ranks below release; build metadata is ignored.
    std::strong_ordering operator<=>(const Version& other) const;
    /// Equal precedence (build metadata ignored).
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }

private:
    std::uint64_t m_major = 0;
    std::uint64_t m_minor = 0;
    std::uint64_t m_patch = 0;
    std::vector<std::string> m_pre;
    std::string m_build;
};

/// Comparators (=, >, >=, <, <=, ~, ^, bare = ^) with partial versions and * wildcards, joined by
/// "," (all must hold), alternatives separated by "||" (one must hold); "*" matches all.
///
/// A version with a pre-release matches a set of comparators only when one of them names the
/// same major.minor.patch with a pre-release, so that "^1.2.0" never picks up "1.3.0-alpha".
class VersionReq {
public:
    /// Matches every version.
    VersionReq() = default;

    /// The error reads "invalid version requirement `<text>`" with the reason as its cause.
    [[nodiscard]] static Result<VersionReq> parse(std::string_view text);

    bool matches(const Version& version) const;

    /// The text it was parsed from ("*" for the default).
    const std::string& text() const { return m_text; }

    struct Comparator {
        /// Wildcard: no operator but a * in the version ("1.2.*"), or "*" alone.
        enum class Op { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };
        Op op = Op::Wildcard;
        std::uint64_t major = 0;
        std::uint64_t minor = 0;
        std::uint64_t patch = 0;
        int parts = 0; // how many of major, minor, patch were given (0 to 3)
        std::vector<std::string> pre;

        bool matches(const Version& version) const;
    };

private:
    std::string m_text = "*";
    std::vector<std::vector<Comparator>> m_alternatives; // empty: matches all
};

} // namespace vorlen
