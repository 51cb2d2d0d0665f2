// URL splitting, UTF-8 repair, percent-decoding and query parameters.
#include "utils/url.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

namespace vorlen {
namespace {

using testing::FailsStartingWith;
using testing::IsOk;

// Runs tables of input and expected output through split_url, to_valid_utf8, percent_decode and
// query_param, with SCOPED_TRACE naming the row that fails. Splitting leaves escapes as written,
// so decoding is a later step of its own. Bytes that are not UTF-8 come out as U+FFFD, both from
// to_valid_utf8 and from the two functions that decode. The tests share no state and can run in
// any order.
struct SplitCase {
    std::string url;
    std::string scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

TEST(SplitUrl, splits_absolute_urls) {
    const SplitCase cases[] = {
        {"https://example.com/a/b.zip", "https", "example.com", "/a/b.zip", {}, {}},
        {"HTTPS://Example.com:8443/x", "https", "Example.com:8443", "/x", {}, {}},
        {"http://user:pw@host:80/p?q=1#frag", "http", "user:pw@host:80", "/p", "q=1", "frag"},
        {"https://[::1]:443/f.dll", "https", "[::1]:443", "/f.dll", {}, {}},
        {"https://[2001:db8::7]/", "https", "[2001:db8::7]", "/", {}, {}},
        {"https://host", "https", "host", "", {}, {}},
        {"https://host?x", "https", "host", "", "x", {}},
        {"https://host#a?b", "https", "host", "", {}, "a?b"},
        {"https://host/a%20b?c=d&e#", "https", "host", "/a%20b", "c=d&e", ""},
        {"file:///C:/x", "file", "", "/C:/x", {}, {}},
        {"mailto:a@b", "mailto", {}, "a@b", {}, {}},
        {"data:text/plain,x", "data", {}, "text/plain,x", {}, {}},
        {"urn:x", "urn", {}, "x", {}, {}},
        {"svn+ssh.x-y:/p", "svn+ssh.x-y", {}, "/p", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parts = split_url(c.url);
        // ASSERT, because the lines below dereference parts; it leaves the test, so later rows
        // don't run.
        ASSERT_THAT(parts, IsOk());
        EXPECT_EQ(parts->scheme, c.scheme);
        EXPECT_EQ(parts->authority, c.authority);
        EXPECT_EQ(parts->path, c.path);
        EXPECT_EQ(parts->query, c.query);
        EXPECT_EQ(parts->fragment, c.fragment);
    }
}

// What stands before the first colon picks the reason. A / or ? there means no scheme, so a/b:c is
// relative; other text that can't be a scheme, or nothing as in :x, is an invalid one.
TEST(SplitUrl, refuses_what_is_not_an_absolute_url) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "relative URL without a base"},
        {"mods/a.zip", "relative URL without a base"},
        {"/mods/a.zip", "relative URL without a base"},
        {"//host/a.zip", "relative URL without a base"},
        {"a/b:c", "relative URL without a base"},
        {"?x:y", "relative URL without a base"},
        {"1http://host/", "invalid scheme"},
        {"ht tp://host/", "invalid scheme"},
        {"-x:y", "invalid scheme"},
        {":x", "invalid scheme"},
        {"https://host/a b", "invalid character"},
        {"https://host/a\nb", "invalid character"},
        {"https://[::1/x", "unterminated IPv6 address"},
        {"https://[::1]x/", "invalid character after IPv6 address"},
        {"https://host:8x/", "invalid port number"},
    };
    for (const auto& [url, reason] : cases) {
        SCOPED_TRACE(url);
        EXPECT_THAT(split_url(url), FailsStartingWith(reason));
    }
}

// One U+FFFD replaces the longest run that could still have begun a character. E2 82 could, so it
// gives one; after ED the next byte may be at most 9F, so ED A0 80 gives three.
TEST(Utf8, replaces_each_maximal_invalid_subpart) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\x80" "b", "a\uFFFD" "b"},
        {"\xFF\xFE", "\uFFFD\uFFFD"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},                     // overlong '/'
        {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},           // overlong, three bytes
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},           // surrogate D800
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xE2\x82", "\uFFFD"},                           // truncated: one subpart
        {"\xE2\x82x", "\uFFFDx"},
        {"\xF0\x9F\x98", "\uFFFD"},
        {"\xE2\x82\xC3\xA9", "\uFFFD\xC3\xA9"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(::testing::PrintToString(in));
        EXPECT_EQ(to_valid_utf8(in), out);
    }
}

// An escape needs two hex digits, else its % is kept and scanning goes on at the next character:
// in %%41 the first % stays and %41 becomes A. Repair works on the decoded bytes, so %C3%A9 is one
// letter and %C3 alone is U+FFFD.
TEST(PercentDecode, decodes_escapes_and_keeps_malformed_ones) {
    struct Case {
        std::string in;
        // Space applies to a literal + alone; a%2Bb still gives a+b.
        PlusAs plus;
        std::string out;
    };
    const Case cases[] = {
        {"a%20b", PlusAs::Plus, "a b"},
        {"build%2Fbundle.js", PlusAs::Plus, "build/bundle.js"},
        {"build%5cbundle.js", PlusAs::Plus, "build\\bundle.js"},
        {"%61pi", PlusAs::Plus, "api"},
        {"100%", PlusAs::Plus, "100%"},
        {"%4", PlusAs::Plus, "%4"},
        {"%zz%4g", PlusAs::Plus, "%zz%4g"},
        {"%%41", PlusAs::Plus, "%A"},
        {"a+b", PlusAs::Plus, "a+b"},
        {"a+b", PlusAs::Space, "a b"},
        {"a%2Bb", PlusAs::Space, "a+b"},
        {"%C3%A9", PlusAs::Plus, "\xC3\xA9"},
        {"%FF", PlusAs::Plus, "\uFFFD"},
        {"%C3", PlusAs::Plus, "\uFFFD"},
        {"%ED%A0%80", PlusAs::Plus, "\uFFFD\uFFFD\uFFFD"},
        {"%00", PlusAs::Plus, std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(percent_decode(c.in, c.plus), c.out);
    }
}

// Names are compared whole and after decoding, so p%61th matches and pathx doesn't. The first =
// divides name from value, so path=a=b gives a=b.
TEST(QueryParam, finds_the_first_parameter_of_the_name) {
    struct Case {
        std::string query;
        // nullopt means the name is absent. A name without = counts as found with "", and it wins
        // over a later path=x.
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"path=D%3A%5CGames", "D:\\Games"},
        {"x=1&path=a+b&path=second", "a b"},
        {"path", ""},
        {"path=", ""},
        {"path&path=x", ""},
        {"pathx=1&xpath=2", std::nullopt},
        {"", std::nullopt},
        {"other=1", std::nullopt},
        {"p%61th=decoded", "decoded"},
        {"path=a=b", "a=b"},
        {"path=%FF", "\uFFFD"},
        {"&&path=x&", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(query_param(c.query, "path"), c.value);
    }
}

} // namespace
} // namespace vorlen
