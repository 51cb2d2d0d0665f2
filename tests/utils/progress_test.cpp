/*
 * Pins down the life of a progress report: begin names an action, phases with an optional total
 * follow, the work done is counted, and end clears action, phase and count. Reports made before
 * begin or from a second thread must leave the view unchanged.
 */
#include "utils/progress.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorlen {
namespace {

TEST(Progress, follows_the_action_from_begin_to_end) {
    Progress progress;
    EXPECT_FALSE(progress.view().action);
    progress.begin("Installing Foo");
    progress.phase(ProgressPhase::Download, 1000);
    // Calls add up, so 300 and 200 give 500 of 1000. After set_done further down the count is
    // exactly 42, not 542.
    progress.add_done(300);
    progress.add_done(200);
    auto view = progress.view();
    EXPECT_EQ(view.action, "Installing Foo");
    EXPECT_EQ(view.phase, ProgressPhase::Download);
    EXPECT_EQ(view.done, 500u);
    EXPECT_EQ(view.total, 1000u);

    progress.phase(ProgressPhase::Extract, std::nullopt);
    progress.set_done(42);
    view = progress.view();
    EXPECT_EQ(view.phase, ProgressPhase::Extract);
    EXPECT_EQ(view.done, 42u);
    EXPECT_FALSE(view.total);

    progress.end();
    view = progress.view();
    EXPECT_FALSE(view.action);
    EXPECT_FALSE(view.phase);
    EXPECT_EQ(view.done, 0u);
}

TEST(Progress, reports_from_other_threads_and_without_an_action_are_ignored) {
    Progress progress;
    progress.phase(ProgressPhase::Download, 10); // nothing runs
    EXPECT_FALSE(progress.view().phase);

    progress.begin("Installing the mod loader");
    std::thread background([&] {
        progress.phase(ProgressPhase::Download, 99);
        progress.add_done(7);
        (void)progress.view(); // reading is fine from anywhere
    });
    // Joining before the view is taken makes sure that both background reports have been made;
    // otherwise the checks could pass merely because the thread was late.
    background.join();
    auto view = progress.view();
    EXPECT_FALSE(view.phase);
    EXPECT_EQ(view.done, 0u);
    progress.end();
}

} // namespace
} // namespace vorlen
