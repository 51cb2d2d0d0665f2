// Strict JSON reading: one value, duplicate keys refused, errors that say where.
#include "data/json.h"

#include "support/test_support.h"

#include <string>
#include <vector>

namespace vorlen {
namespace {

using testing::FailsWith;
using testing::FailsStartingWith;
using testing::IsOk;

// The four JSON whitespace characters stand around the value, and `b` comes before `a`, so a
// reader that sorted its keys would fail the comparison.
TEST(ParseJson, reads_one_value_with_whitespace_around) {
    auto value = parse_json(" \r\n\t{\"b\":[1,-2,3.5,\"x\",null,true],\"a\":{}} \n");
    ASSERT_THAT(value, IsOk());
    // Member order is kept as written.
    EXPECT_EQ(dump_json(*value), R"({"b":[1,-2,3.5,"x",null,true],"a":{}})");
    // A bare scalar counts as a complete document; the top level need not be an object or array.
    EXPECT_THAT(parse_json("42"), IsOk());
    EXPECT_THAT(parse_json("\"\\u00e9\""), IsOk());
}

TEST(ParseJson, refuses_duplicate_keys_at_every_depth) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    for (auto [text, error] : std::vector<Case>{
             {R"({"a":1,"a":2})", "duplicate field `a` at byte 10"},
             {R"({"a":1,"b":{"c":1,"c":{}}})", "duplicate field `c` at byte 21"},
             {R"([{"x":[]},{"y":1,"y":1}])", "duplicate field `y` at byte 20"},
             {R"({"k":{"k":{"k":[{"k":0,"k":0}]}}})", "duplicate field `k` at byte 26"},
             // Escapes decode to the same key.
             {R"({"a":1,"\u0061":2})", "duplicate field `a` at byte 15"},
         }) {
        SCOPED_TRACE(text);
        EXPECT_THAT(parse_json(text), FailsWith(std::string(error)));
    }
    // The same key in sibling objects is fine.
    EXPECT_THAT(parse_json(R"([{"a":1},{"a":2}])"), IsOk());
}

TEST(ParseJson, syntax_errors_name_the_position) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Columns count from 1 and name the byte that broke the parse. `{"a":1` has six bytes, so its
    // missing end is reported at column 7, one past the text.
    for (auto [text, error] : std::vector<Case>{
             {"", "empty input: expected a JSON value"},
             {" \n ", "empty input: expected a JSON value"},
             {"{} {}", "parse error at line 1, column 4: syntax error while parsing value - "
                       "unexpected '{'; expected end of input"},
             {"{\"a\":1,}", "parse error at line 1, column 8: syntax error while parsing "
                            "object key"},
             {"{\n\"a\": tru}", "parse error at line 2, column 9: syntax error while parsing "
                                "value - invalid literal"},
             {"{\"a\":1", "parse error at line 1, column 7: syntax error while parsing object"},
             {"\"\xff\"", "parse error at line 1, column 2: syntax error while parsing value - "
                          "invalid string: ill-formed UTF-8 byte"},
             {"// c\n{}", "parse error at line 1, column 1: syntax error while parsing value"},
             {"[1]x", "parse error at line 1, column 4: syntax error while parsing value - "
                      "invalid literal"},
         }) {
        SCOPED_TRACE(text);
        // Only the start is compared, so the cases do not depend on the rest of the message.
        EXPECT_THAT(parse_json(text), FailsStartingWith(std::string(error)));
    }
}

TEST(ParseJson, quotes_only_the_end_of_a_long_bad_token) {
    // The opening `{"a":"` takes 6 bytes, the filler 5000 and `end` 3, so the text ends at 5009
    // and the error stands at column 5010. The quoted tail is 40 bytes: 37 of `x` plus `end`.
    std::string text = "{\"a\":\"" + std::string(5000, 'x') + "end";
    auto value = parse_json(text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().to_string(),
              "parse error at line 1, column 5010: syntax error while parsing value - invalid "
              "string: missing closing quote; last read: '..." +
                  std::string(37, 'x') + "end'");
}

TEST(ParseJson, refuses_runaway_nesting_without_crashing) {
    std::string deep(100000, '[');
    // The 257th bracket is the first one over the limit, so the error names that byte although
    // 100000 were given.
    EXPECT_THAT(parse_json(deep), FailsStartingWith("nesting deeper than 256 levels at byte 257"));
    std::string fine = std::string(200, '[') + std::string(200, ']');
    EXPECT_THAT(parse_json(fine), IsOk());
}

TEST(DumpJson, is_compact_and_replaces_invalid_utf8) {
    Json value = Json::object();
    // The literal is split because a hex escape takes every hex digit after it: `\xffb` would be
    // read as one escape.
    value["text"] = std::string("a\xff" "b");
    value["list"] = Json::array({1, "two", nullptr});
    // The bad byte becomes U+FFFD, whose UTF-8 form is the three bytes `ef bf bd`; the text around
    // it is kept.
    EXPECT_EQ(dump_json(value), "{\"text\":\"a\xef\xbf\xbd" "b\",\"list\":[1,\"two\",null]}");
}

} // namespace
} // namespace vorlen
