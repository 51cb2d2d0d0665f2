// Semantic Versioning: parsing, precedence and requirement matching.
#include "data/version.h"

#include "support/test_support.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace vorlen {
namespace {

using testing::FailsStartingWith;
using testing::FailsWith;
using testing::IsOk;

// Shortcut for texts that should parse. The function returns a value, so it can't use a fatal
// ASSERT; a bad text marks the test as failed and yields a default Version so that the caller can
// go on.
Version v(std::string_view text) {
    auto version = Version::parse(text);
    EXPECT_THAT(version, IsOk()) << text;
    return version.value_or(Version());
}

// Each text must come back unchanged. The list includes limits of the grammar: build metadata may
// have leading zeros (build.007), identifiers may consist of hyphens, and 18446744073709551615 is
// the largest 64-bit number.
TEST(Version, parses_and_writes_canonical_text) {
    for (std::string_view text : {"0.0.0", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1",
                                  "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0-x-y-z.--",
                                  "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
                                  "1.0.0+21AF26D3----117B344092BD", "1.0.0-rc.1+build.007",
                                  "18446744073709551615.0.0"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(v(text).to_string(), text);
    }
    auto version = v("1.2.3-rc.1+build.5");
    EXPECT_EQ(version.major(), 1u);
    EXPECT_EQ(version.minor(), 2u);
    EXPECT_EQ(version.patch(), 3u);
    // The pre-release is split at its dots, because precedence compares it identifier by
    // identifier. Build metadata takes no part in precedence and stays one string.
    EXPECT_EQ(version.pre_release(), (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(version.build(), "build.5");
}

TEST(Version, rejects_invalid_text) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // In `1.2.-3` the first hyphen ends the numbers, so the error is an empty patch number and not
    // a negative one. The last row is one above the 64-bit maximum and must be refused instead of
    // wrapping round.
    for (auto [text, error] : std::vector<Case>{
             {"", "invalid version ``: empty text"},
             {"1", "invalid version `1`: expected major.minor.patch, found only 1 number"},
             {"1.0", "invalid version `1.0`: expected major.minor.patch, found only 2 numbers"},
             {"1.2.3.4", "invalid version `1.2.3.4`: expected major.minor.patch, found more"},
             {"v1.2.3", "invalid version `v1.2.3`: major number `v1` is not a number"},
             {"01.2.3", "invalid version `01.2.3`: leading zero in major number"},
             {"1.02.3", "invalid version `1.02.3`: leading zero in minor number"},
             {"1.2.03", "invalid version `1.2.03`: leading zero in patch number"},
             {"1..3", "invalid version `1..3`: empty minor number"},
             {" 1.2.3", "invalid version ` 1.2.3`: major number"},
             {"1.2.3 ", "invalid version `1.2.3 `: patch number"},
             {"1.2.-3", "invalid version `1.2.-3`: empty patch number"},
             {"1.2.3-", "invalid version `1.2.3-`: empty identifier in pre-release"},
             {"1.2.3-a..b", "invalid version `1.2.3-a..b`: empty identifier in pre-release"},
             {"1.2.3-01", "invalid version `1.2.3-01`: leading zero in pre-release identifier"},
             {"1.2.3-a_b", "invalid version `1.2.3-a_b`: invalid character in pre-release"},
             {"1.2.3+", "invalid version `1.2.3+`: empty identifier in build metadata"},
             {"1.2.3+a+b", "invalid version `1.2.3+a+b`: invalid character in build metadata"},
             {"18446744073709551616.0.0", "invalid version `18446744073709551616.0.0`: major "
                                          "number `18446744073709551616` is too large"},
         }) {
        SCOPED_TRACE(text);
        // Compares only the start of the message, so a row may stop early, as the two with stray
        // spaces do.
        EXPECT_THAT(Version::parse(text), FailsStartingWith(std::string(error)));
    }
}

// The list must stay in strictly rising order, because each position serves as the expected rank.
TEST(Version, precedence_follows_semver_example) {
    std::vector<std::string_view> ascending = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "1.10.0", "2.0.0-0",
        "2.0.0", "10.0.0"};
    // Compares all 196 ordered pairs, so both directions and equality with itself are covered. For
    // beta.2 at index 4 and beta.11 at index 5 the result must be less, which holds only if 2 and
    // 11 compare as numbers; as text, 11 would come first.
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            SCOPED_TRACE(std::string(ascending[i]) + " vs " + std::string(ascending[j]));
            EXPECT_EQ(v(ascending[i]) <=> v(ascending[j]), i <=> j);
        }
    }
}

TEST(Version, precedence_ignores_build_and_compares_long_numeric_identifiers) {
    // Equality and `<=>` must agree that build metadata doesn't count, so two versions with
    // different text can be equal.
    EXPECT_EQ(v("1.0.0+a"), v("1.0.0+b"));
    EXPECT_EQ(v("1.0.0-rc.1+x") <=> v("1.0.0-rc.1"), std::strong_ordering::equal);
    // Numeric identifiers beyond 64 bits still compare by value.
    EXPECT_LT(v("1.0.0-99999999999999999999"), v("1.0.0-100000000000000000000"));
    // A numeric identifier ranks below one with letters, however large the number is.
    EXPECT_LT(v("1.0.0-999"), v("1.0.0-a"));
}

// One requirement with versions it must accept and versions it must refuse, mostly chosen right at
// the edges of its range.
struct MatchCase {
    std::string_view req;
    std::vector<std::string_view> matching;
    std::vector<std::string_view> not_matching;
};

TEST(VersionReq, customary_meanings) {
    // A shortened version stands for its whole series: `>1.2` refuses 1.2.99 and starts at 1.3.0,
    // while `<=1.2` still takes 1.2.99. A caret, or no operator, fixes the leftmost non-zero
    // number, so ^0.2.3 accepts 0.2.9 but not 0.3.0, and ^0.0.3 accepts 0.0.3 alone. A comma means
    // both sides must hold, `||` that one is enough. A lone `*` accepts pre-releases as well.
    std::vector<MatchCase> cases = {
        {"*", {"0.0.0", "1.2.3", "99.0.0", "1.0.0-alpha"}, {}},
        {"x", {"0.0.0", "5.0.0"}, {}},
        {"=1.2.3", {"1.2.3", "1.2.3+build"}, {"1.2.4", "1.2.2", "1.2.3-alpha"}},
        {"=1.2", {"1.2.0", "1.2.9"}, {"1.3.0", "1.1.9"}},
        {">1.2.3", {"1.2.4", "2.0.0"}, {"1.2.3", "1.2.0", "1.2.4-alpha"}},
        {">1.2", {"1.3.0", "2.0.0"}, {"1.2.0", "1.2.99"}},
        {">=1.2.3", {"1.2.3", "1.3.0", "9.0.0"}, {"1.2.2", "1.2.3-rc.1"}},
        {">=1.2", {"1.2.0", "1.5.0"}, {"1.1.9"}},
        {">= 1.2.3", {"1.2.3"}, {"1.2.2"}},
        {"<1.2.3", {"1.2.2", "0.1.0"}, {"1.2.3", "1.2.3-alpha", "1.2.2-alpha"}},
        {"<1.2", {"1.1.99"}, {"1.2.0"}},
        {"<=1.2.3", {"1.2.3", "1.0.0"}, {"1.2.4"}},
        {"<=1.2", {"1.2.99", "1.0.0"}, {"1.3.0"}},
        {"^1.2.3", {"1.2.3", "1.2.4", "1.9.0"}, {"1.2.2", "2.0.0", "2.0.0-alpha"}},
        {"^0.2.3", {"0.2.3", "0.2.9"}, {"0.3.0", "0.2.2", "1.0.0"}},
        {"^0.0.3", {"0.0.3"}, {"0.0.4", "0.0.2", "0.1.0"}},
        {"^1.2", {"1.2.0", "1.9.9"}, {"1.1.0", "2.0.0"}},
        {"^0.2", {"0.2.0", "0.2.9"}, {"0.3.0"}},
        {"^0.0", {"0.0.0", "0.0.9"}, {"0.1.0"}},
        {"^1", {"1.0.0", "1.9.9"}, {"0.9.0", "2.0.0"}},
        {"^0", {"0.0.0", "0.9.9"}, {"1.0.0"}},
        {"1.2.3", {"1.2.3", "1.9.0"}, {"1.2.2", "2.0.0"}},
        {"0.2", {"0.2.0", "0.2.7"}, {"0.3.0"}},
        {"~1.2.3", {"1.2.3", "1.2.9"}, {"1.3.0", "1.2.2"}},
        {"~1.2", {"1.2.0", "1.2.9"}, {"1.3.0", "1.1.0"}},
        {"~1", {"1.0.0", "1.9.9"}, {"2.0.0", "0.9.0"}},
        {"~0.2.3", {"0.2.3", "0.2.4"}, {"0.3.0"}},
        {"1.*", {"1.0.0", "1.9.9"}, {"2.0.0", "0.9.0"}},
        {"1.x", {"1.0.0", "1.9.9"}, {"2.0.0"}},
        {"1.2.*", {"1.2.0", "1.2.9"}, {"1.3.0", "1.1.0"}},
        {"1.2.X", {"1.2.0"}, {"1.3.0"}},
        {"1.*.*", {"1.0.0"}, {"2.0.0"}},
        {">=1.*", {"1.0.0", "3.0.0"}, {"0.9.9"}},
        {">=0.2.0, <0.3.0", {"0.2.0", "0.2.9"}, {"0.3.0", "0.1.9"}},
        {" >=0.2.0 ,<0.3.0 ", {"0.2.5"}, {"0.3.0"}},
        {"<1.0.0 || >=2.0.0", {"0.9.0", "2.0.0", "3.1.0"}, {"1.0.0", "1.5.0"}},
        {"=1.0.0||=3.0.0", {"1.0.0", "3.0.0"}, {"2.0.0"}},
        // A pre-release only matches a set naming its own major.minor.patch with a pre-release.
        {">=1.2.3-alpha", {"1.2.3-alpha", "1.2.3-beta", "1.2.3", "1.3.0"}, {"1.2.4-alpha"}},
        {">=1.2.3-alpha, <2", {"1.2.3-rc.1", "1.9.0"}, {"1.5.0-alpha", "2.0.0"}},
        {"^1.2.3-beta.2", {"1.2.3-beta.2", "1.2.3-beta.11", "1.2.3"}, {"1.2.3-beta.1", "1.3.0-beta.3"}},
        {"=1.2.3-rc.1", {"1.2.3-rc.1"}, {"1.2.3-rc.2", "1.2.3"}},
        {"<1.2.3-beta || =2.0.0-rc.1", {"1.2.3-alpha", "2.0.0-rc.1", "1.0.0"},
         {"1.2.3-beta", "2.0.0-rc.2", "1.5.0-alpha"}},
        {"1.2.3+build", {"1.2.3"}, {"1.2.2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req);
        auto req = VersionReq::parse(c.req);
        ASSERT_THAT(req, IsOk());
        // The requirement keeps its text exactly as given, outer spaces included, and not a tidied
        // form.
        EXPECT_EQ(req->text(), c.req);
        for (auto text : c.matching)
            EXPECT_TRUE(req->matches(v(text))) << text;
        for (auto text : c.not_matching)
            EXPECT_FALSE(req->matches(v(text))) << text;
    }
}

// ReadMessage counts on the same meaning when a message has no `version` member. Pre-releases must
// match too, which an ordinary range such as >=0.0.0 would not allow.
TEST(VersionReq, default_matches_every_version) {
    VersionReq req;
    EXPECT_EQ(req.text(), "*");
    EXPECT_TRUE(req.matches(v("0.0.0")));
    EXPECT_TRUE(req.matches(v("0.1.0-alpha")));
}

TEST(VersionReq, rejects_invalid_text) {
    struct Case {
        std::string_view text;
        std::string_view reason;
    };
    // Each part between commas or `||` needs a comparator, so a separator at either end is an
    // error. A space doesn't join two comparators: in `>=1.0.0 <2.0.0` the operator is taken off
    // first and the remainder is refused for its whitespace. Likewise `=>1.0.0` is read as `=`
    // followed by the number `>1`.
    for (auto [text, reason] : std::vector<Case>{
             {"", "empty comparator"},
             {"   ", "empty comparator"},
             {">=1.0.0,", "empty comparator"},
             {",1.0.0", "empty comparator"},
             {"1.0.0 ||", "empty comparator"},
             {"|| 1.0.0", "empty comparator"},
             {">=", "missing version after the operator"},
             {">=1.0.0 <2.0.0", "unexpected whitespace in `1.0.0 <2.0.0`"},
             {"1.2.3.4", "`1.2.3.4` has more than three numbers"},
             {"1.*.3", "a number after a wildcard in `1.*.3`"},
             {"01.2", "leading zero in major number `01`"},
             {"v1.2", "major number `v1` is not a number"},
             {"1.2-alpha", "a pre-release needs all three numbers in `1.2-alpha`"},
             {"1.2.3-01", "leading zero in pre-release identifier `01`"},
             {"1.2.3-", "empty identifier in pre-release"},
             {">*", "`*` matches no version"},
             {"<*", "`*` matches no version"},
             {"=>1.0.0", "major number `>1` is not a number"},
             {"1.0.0 | 2.0.0", "unexpected whitespace"},
             {"abc", "major number `abc` is not a number"},
         }) {
        SCOPED_TRACE(text);
        // The message quotes the whole requirement before the reason, even when only one part of
        // it is wrong.
        EXPECT_THAT(VersionReq::parse(text),
                    FailsStartingWith(fmt::format("invalid version requirement `{}`: {}", text,
                                                  reason)));
    }
}

} // namespace
} // namespace vorlen
