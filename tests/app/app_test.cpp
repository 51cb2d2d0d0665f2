/*
 * Exercises the App-level operations inside a sandbox with its own folders: picking the messages
 * that are due, locking and releasing the shared App, changing the game selection, refreshing
 * installed mods and choosing the metadata host. The sandbox tests start from make_app, call the
 * operation under test and then look at its result, the App state, the saved files or the recorded
 * dialogs. The three suite names are aliases of one fixture, which gives each test a new temporary
 * folder.
 */
#include "app/app.h"

#include "app/app_fixture.h"
#include "app/metadata.h"

#include <filesystem>
#include <stdexcept>

namespace vorlen::testing {
namespace {

namespace fs = std::filesystem;

// An empty requirement leaves version unset, so the message fits whatever version is running.
// Other text must parse, because value() is taken without a check.
Message message(std::string id, std::string requirement, MessageIcon icon, bool always) {
    Message m;
    m.id = std::move(id);
    if (!requirement.empty())
        m.version = VersionReq::parse(requirement).value();
    m.message = "text of " + m.id;
    m.icon = icon;
    m.show_always = always;
    return m;
}

using Notices = AppSandbox;

// The expected list holds for a running version of 0.1.0: "^0.1" and "=0.1.0" match it, ">=0.2.0"
// does not. A version bump therefore changes which notices come due here.
TEST_F(Notices, shown_once_unless_always_and_only_for_matching_versions) {
    App app = make_app();
    app.metadata = Metadata{};
    app.metadata->messages = {
        message("welcome", "", MessageIcon::Info, false),
        message("future", ">=0.2.0", MessageIcon::Warning, true),
        message("welcome", "", MessageIcon::Error, false),
        message("sticky", "^0.1", MessageIcon::Question, true),
        message("oops", "=0.1.0", MessageIcon::Error, false),
    };
    std::vector<std::string> shown;
    // Both rounds use the same App, so ids recorded in the first hold back "welcome" and "oops" in
    // the second. Only "sticky", with show_always set, comes again. The second "welcome" is
    // dropped already in round one, since its id was just shown.
    for (int round = 0; round < 2; ++round) {
        for (const auto& notice : due_messages(app)) {
            std::string icon = notice.icon == platform::Icon::Error     ? "error"
                               : notice.icon == platform::Icon::Warning ? "warning"
                               : notice.icon == platform::Icon::Info    ? "info"
                                                                        : "question";
            shown.push_back(notice.title + "/" + icon);
            EXPECT_EQ(notice.text, "text of " + notice.title);
            EXPECT_EQ(notice.buttons, platform::Buttons::Ok);
        }
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"welcome/info", "sticky/question", "oops/error",
                                               "sticky/question"}));
    // due_messages only hands the notices back; it opens no box itself.
    EXPECT_TRUE(dialogs().empty());
    // "sticky" is recorded although it is always shown. "future" is not, so it can still come due
    // once the version matches.
    EXPECT_EQ(app.state.shown_messages, (std::unordered_set<std::string>{"welcome", "sticky", "oops"}));
}

using SharedAppLock = AppSandbox;

// The guard is destroyed by stack unwinding, before the catch body runs. That marks the lock as
// broken, because the state may be half changed.
TEST_F(SharedAppLock, exception_while_held_breaks_the_lock) {
    SharedApp shared(make_app());
    try {
        auto guard = shared.lock();
        (*guard)->state.selected_game = "half-done";
        throw std::runtime_error("cut short");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(shared.try_lock_unbroken(), nullptr);
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run.
    // The child's dialog still reaches this process through the log file in the sandbox.
    EXPECT_EXIT((void)shared.lock(), ::testing::ExitedWithCode(255), "");
    auto shown = dialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["title"], "App::lock() failed");
    EXPECT_THAT(shown[0]["text"].get<std::string>(),
                ::testing::HasSubstr("poisoned lock: another task failed inside"));
}

// The inner catch ends the exception before the guard goes out of scope, so the guard is released
// normally.
TEST_F(SharedAppLock, exception_caught_inside_keeps_the_lock_usable) {
    SharedApp shared(make_app());
    {
        auto guard = shared.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_NE(shared.try_lock_unbroken(), nullptr);
}

// The callback has to run by the end of the inner block, as the files are read straight after it.
TEST_F(SharedAppLock, release_saves_state_and_config) {
    {
        App app = make_app();
        app.state.shown_messages.insert("kept");
        app.config.port = 5555;
        SharedApp shared(std::move(app), [](App& released) {
            AnswerTable answers;
            EXPECT_TRUE(save_all(released, answers).empty());
        });
    }
    EXPECT_EQ(read_file(data_file()), R"({"selected_game":null,"games":{},"shown_messages":["kept"]})");
    EXPECT_THAT(read_file(config_file()), ::testing::HasSubstr(R"("port":5555)"));
    // No SharedApp is alive any more, so this wait must return instead of hanging.
    SharedApp::wait_until_all_released();
}

using GameSelection = AppSandbox;

// make_app sets no metadata, so the id cannot be resolved. A stale selection is dropped without
// being reported as a failure.
TEST_F(GameSelection, unknown_id_clears_the_selection_and_fetches_nothing) {
    App app = make_app();
    app.state.selected_game = "Desperados3";
    AnswerTable answers;
    EXPECT_TRUE(select_game(app, "Desperados3", answers).empty());
    EXPECT_FALSE(app.state.selected_game);
}

TEST_F(GameSelection, refresh_replaces_descriptions_but_keeps_installed_version) {
    SetupGame game;
    Mod stored;
    stored.id = "Foo";
    stored.name = "Old name";
    game.mods["Foo"] = InstalledMod{.m = stored, .version = Version(1, 0, 0), .enabled = false};
    Mod other = stored;
    other.id = "Bar";
    game.mods["Bar"] = InstalledMod{.m = other, .version = Version(2, 0, 0), .enabled = true};

    Mod fresh = stored;
    fresh.name = "New name";
    fresh.version = Version(1, 1, 0);
    // Foo is installed at 1.0.0 and offered at 1.1.0: its description is replaced, while the
    // installed version and the enabled flag stay. Bar is absent from the fresh list and keeps its
    // old description.
    refresh_installed_mods(game, {{"Foo", fresh}});

    EXPECT_EQ(game.mods["Foo"].m.name, "New name");
    EXPECT_EQ(game.mods["Foo"].version, Version(1, 0, 0));
    EXPECT_FALSE(game.mods["Foo"].enabled);
    EXPECT_EQ(game.mods["Bar"].m.name, "Old name");
}

// A plain TEST, because the sandbox fixture sets VORLEN_META_HOST itself.
TEST(MetadataHost, default_and_override_without_doubled_slash) {
    {
        ScopedEnv unset("VORLEN_META_HOST", nullptr);
        EXPECT_EQ(metadata_host(), "https://raw.githubusercontent.com");
    }
    {
        ScopedEnv empty("VORLEN_META_HOST", "");
        EXPECT_EQ(metadata_host(), "https://raw.githubusercontent.com");
    }
    // The trailing slash is cut off, so a path starting with "/" can be appended.
    ScopedEnv set("VORLEN_META_HOST", "https://127.0.0.1:4443/");
    EXPECT_EQ(metadata_host(), "https://127.0.0.1:4443");
}

} // namespace
} // namespace vorlen::testing
