// Errors as values and the TRY macros every layer passes them up with.
#include "utils/error.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vorlen {
namespace {

Result<std::unique_ptr<int>> make_number(bool ok, int value) {
    if (!ok)
        return fail("no number", Error("the source is empty"));
    return std::make_unique<int>(value);
}

Result<void> check(bool ok) {
    if (!ok)
        return fail("check failed");
    return {};
}

// Counts how far the caller got, so a test can tell that TRY returned at once.
Result<int> add_one(bool ok, int& reached) {
    auto number = TRY(make_number(ok, 41)); // a move-only value comes out whole
    reached = 1;
    TRY(check(true));
    reached = 2;
    return *number + 1;
}

Result<int> add_one_in_context(bool ok) {
    auto number = TRY_CTX(make_number(ok, 1), "Failed to count");
    // A noun made with commas in it passes through the macro whole.
    TRY_CTX(check(*number == 1), fmt::format("Failed to check {}", *number));
    return *number + 1;
}

TEST(Error, try_yields_the_value_or_returns_the_error_at_once) {
    int reached = 0;
    EXPECT_EQ(add_one(true, reached), 42);
    EXPECT_EQ(reached, 2);

    reached = 0;
    const auto failed = add_one(false, reached);
    ASSERT_FALSE(failed);
    EXPECT_EQ(reached, 0);
    EXPECT_EQ(failed.error().to_string(), "no number: the source is empty");
}

TEST(Error, try_ctx_puts_its_noun_outermost_and_keeps_the_chain) {
    EXPECT_EQ(add_one_in_context(true), 2);
    const auto failed = add_one_in_context(false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Failed to count");
    ASSERT_NE(failed.error().cause(), nullptr);
    EXPECT_EQ(failed.error().cause()->message(), "no number");
    EXPECT_EQ(failed.error().to_string(), "Failed to count: no number: the source is empty");
}

TEST(Error, a_context_leaves_the_error_it_wraps_as_it_was) {
    const Error inner("inner", Error("innermost"));
    const Error outer = inner.context("outer");
    EXPECT_EQ(outer.to_string(), "outer: inner: innermost");
    EXPECT_EQ(inner.to_string(), "inner: innermost");
}

} // namespace
} // namespace vorlen
