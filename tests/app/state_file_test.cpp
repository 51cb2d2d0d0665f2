/*
 * Checks how data.json is saved, backed up, recovered and set aside, using real files in the
 * sandbox. A save first turns the existing data.json into data.json.bkp, then writes the new one;
 * if no backup can be made it asks before overwriting. A load that finds data.json unusable moves
 * it to a free data.json.broken name and falls back to the backup. The tests leave files in the
 * state a crash or an obstacle would, run save or load, and compare the contents of all the files
 * involved.
 */
#include "app/state_file.h"

#include "app/app_fixture.h"
#include "support/child.h"

#include <fmt/format.h>

#include <csignal>
#include <filesystem>

#include <sys/resource.h>

namespace vorlen::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultText = R"({"selected_game":null,"games":{},"shown_messages":[]})";
// The "old" message marks the earlier state, so a test can tell which file a text came from.
constexpr std::string_view kOldText = R"({"selected_game":null,"games":{},"shown_messages":["old"]})";

State state_with_message(const std::string& id) {
    State state;
    state.shown_messages.insert(id);
    return state;
}

// The operations return their failures and ask through a table; no box is shown here.
class StateFile : public AppSandbox {
protected:
    // make_app also creates the data and config folders, so tests can place files there before the
    // first save.
    App app = make_app();
    std::vector<Question> m_asked;

    void TearDown() override { EXPECT_TRUE(dialogs().empty()); }

    /// save_state answered from `rows`; the questions asked are kept in m_asked.
    Failures save(std::initializer_list<std::pair<std::string, bool>> rows = {}) {
        AnswerTable answers(rows);
        Failures failures = save_state(app, answers);
        // Copied out because the table ends with this call; each save replaces the questions of
        // the one before.
        m_asked = answers.asked();
        return failures;
    }
    // For loads that must succeed. After a failure it returns an empty State so that the test can
    // go on.
    State load() {
        auto state = load_state(data_file());
        EXPECT_THAT(state, IsOk());
        return state ? *state : State{};
    }
};

// The first save finds no data.json to move away, so no backup appears. The second one moves the
// default text into the backup before it writes "new".
TEST_F(StateFile, first_save_writes_without_backup_and_second_keeps_the_previous_file) {
    EXPECT_TRUE(save().empty());
    EXPECT_EQ(read_file(data_file()), kDefaultText);
    EXPECT_FALSE(fs::exists(backup_file()));

    app.state = state_with_message("new");
    EXPECT_TRUE(save().empty());
    EXPECT_EQ(read_file(backup_file()), kDefaultText);
    EXPECT_EQ(read_file(data_file()), R"({"selected_game":null,"games":{},"shown_messages":["new"]})");
}

TEST_F(StateFile, loads_what_it_saved) {
    app.state = state_with_message("seen");
    // "Gone" is not among the games; loading keeps it and does not check the selection.
    app.state.selected_game = "Gone";
    EXPECT_TRUE(save().empty());
    State loaded = load();
    EXPECT_EQ(loaded.selected_game, "Gone");
    EXPECT_TRUE(loaded.shown_messages.contains("seen"));
}

// A missing file is a normal first start and gives an empty state. A file that exists but cannot
// be used is an error, because the user's setup would otherwise vanish without a word.
TEST_F(StateFile, unusable_file_without_backup_is_kept_aside_and_reported) {
    struct Case {
        const char* name;
        std::string text; // empty: no file
    } cases[] = {
        {"missing", ""},
        {"empty object", "{}"},
        {"no shown_messages", R"({"games":{}})"},
        {"truncated", R"({"selected_game":null,"gam)"},
        {"trailing text", std::string(kOldText) + "x"},
    };
    const fs::path broken = data_dir() / "data.json.broken";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(data_file());
        // Clears the name for the next case, which would otherwise be kept as data.json.broken.1.
        fs::remove(broken);
        if (c.text.empty()) {
            EXPECT_TRUE(load().games.empty());
            EXPECT_FALSE(fs::exists(broken));
            continue;
        }
        write_file(data_file(), c.text);
        // Nothing good is left but the file itself: it is kept where no save reaches it.
        auto loaded = load_state(data_file());
        EXPECT_THAT(loaded, FailsStartingWith("Your setup could not be read: Failed to parse data.json: "));
        if (!loaded) {
            EXPECT_THAT(loaded.error().to_string(),
                        ::testing::EndsWith("\nThe file was kept as '" + broken.string() +
                                            "'.\nvorlen starts with an empty setup."));
        }
        // The file was moved, not copied, so the next save finds nothing to turn into a backup.
        EXPECT_FALSE(fs::exists(data_file()));
        EXPECT_EQ(read_file(broken), c.text);
    }
}

// A second broken data.json (a later crash, another bad edit) must not cost the first one.
TEST_F(StateFile, each_unusable_file_is_kept_beside_the_older_ones) {
    // The first free name is taken: no number at first, then .1 and .2.
    const std::string names[] = {"data.json.broken", "data.json.broken.1", "data.json.broken.2"};
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(names[n]);
        // The text lacks its closing brace, so it never parses, and the number tells the three
        // files apart.
        write_file(data_file(), fmt::format("{{\"broken\": {}", n));
        auto loaded = load_state(data_file());
        ASSERT_FALSE(loaded);
        EXPECT_THAT(loaded.error().to_string(),
                    ::testing::HasSubstr("\nThe file was kept as '" +
                                         (data_dir() / names[n]).string() + "'.\n"));
    }
    // Checked after all three loads, so that a later one overwriting an earlier file would be
    // noticed.
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(read_file(data_dir() / names[n]), fmt::format("{{\"broken\": {}", n));
    EXPECT_FALSE(fs::exists(data_file()));
}

// selected_game may be left out, unlike shown_messages, whose absence makes the file unusable.
TEST_F(StateFile, only_games_and_shown_messages_load_with_no_selection) {
    write_file(data_file(), R"({"games":{},"shown_messages":["a"]})");
    State loaded = load();
    EXPECT_FALSE(loaded.selected_game);
    EXPECT_TRUE(loaded.shown_messages.contains("a"));
}

TEST_F(StateFile, folder_in_place_of_data_json_fails_to_read) {
    fs::create_directories(data_file());
    EXPECT_THAT(load_state(data_file()), FailsStartingWith("Your setup could not be read: Failed to read data.json: "));
    // A folder is set aside by the same renaming as a file.
    EXPECT_TRUE(fs::is_directory(data_dir() / "data.json.broken"));
}

// A save killed mid-write leaves a truncated data.json next to the good backup: the backup
// must come back, and no later save may put the broken file over it.
TEST_F(StateFile, unreadable_data_json_recovers_the_backup_and_keeps_it_safe) {
    struct Case {
        const char* name;
        std::string text; // empty: no data.json
    } cases[] = {{"truncated", R"({"selected_game":null,"ga)"}, {"empty object", "{}"}, {"missing", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty folder, as the saves of the previous one left files
        // behind.
        fs::remove_all(data_dir());
        fs::create_directories(data_dir());
        write_file(backup_file(), kOldText);
        if (!c.text.empty())
            write_file(data_file(), c.text);

        app.state = load();
        EXPECT_TRUE(app.state.shown_messages.contains("old"));
        // The state comes back in memory only; data.json is not written again until the next save.
        EXPECT_FALSE(fs::exists(data_file()));
        if (!c.text.empty()) {
            EXPECT_EQ(read_file(data_dir() / "data.json.broken"), c.text);
        }

        // Two saves, because they take different paths. The first finds no data.json and must
        // leave the backup alone; the second moves the file just written over it. Both files then
        // hold the old text.
        EXPECT_TRUE(save().empty());
        EXPECT_TRUE(save().empty());
        EXPECT_EQ(read_file(backup_file()), kOldText);
        EXPECT_EQ(read_file(data_file()), kOldText);
    }
}

// With a good backup the load succeeds, so the folder is set aside without an error.
TEST_F(StateFile, folder_in_place_of_data_json_recovers_from_the_backup) {
    fs::create_directories(data_file() / "x");
    write_file(backup_file(), kOldText);
    State loaded = load();
    EXPECT_TRUE(loaded.shown_messages.contains("old"));
    EXPECT_TRUE(fs::is_directory(data_dir() / "data.json.broken" / "x"));
}

// With data.json missing and a backup that does not parse, loading gives an empty state and no
// error. The bad backup stays where it is.
TEST_F(StateFile, invalid_backup_does_not_hide_a_missing_file) {
    write_file(backup_file(), "{");
    State loaded = load();
    EXPECT_TRUE(loaded.shown_messages.empty());
    EXPECT_EQ(read_file(backup_file()), "{");
}

// A non-empty folder where the backup must go: neither rename nor copy can make the backup.
TEST_F(StateFile, unmakeable_backup_asks_and_no_leaves_everything_untouched) {
    write_file(data_file(), kOldText);
    write_file(backup_file() / "occupied", "x");
    app.state = state_with_message("new");

    // Answering no is the user's choice, not a failure, so the returned list is empty while
    // data.json keeps the old text.
    EXPECT_TRUE(save({{"Failed to backup data.json", false}}).empty());
    ASSERT_EQ(m_asked.size(), 1u);
    EXPECT_EQ(m_asked[0].text, "Failed to backup data.json. Do you want to try and overwrite it anyway?");
    EXPECT_EQ(m_asked[0].icon, platform::Icon::Error);
    EXPECT_EQ(m_asked[0].default_answer, platform::Answer::No);
    EXPECT_EQ(read_file(data_file()), kOldText);

    // Yes skips the backup and overwrites data.json directly.
    EXPECT_TRUE(save({{"Failed to backup data.json", true}}).empty());
    EXPECT_EQ(read_file(data_file()), R"({"selected_game":null,"games":{},"shown_messages":["new"]})");
    EXPECT_TRUE(fs::exists(backup_file() / "occupied"));
}

// Root ignores file modes, but not the immutable attribute.
TEST_F(StateFile, immutable_folder_asks_before_writing_without_backup) {
    write_file(data_file(), kOldText);
    {
        // In an immutable folder no entry can be added, renamed or removed, so no backup can be
        // made. The existing data.json could still be written in place, which is why the question
        // has to come first. The block ends before the fixture deletes its folder.
        Immutable folder(data_dir());
        if (!folder.ok())
            GTEST_SKIP() << "chattr +i is not available here";
        app.state = state_with_message("new");
        EXPECT_TRUE(save({{"Failed to backup data.json", false}}).empty());
    }

    EXPECT_EQ(m_asked.size(), 1u);
    EXPECT_EQ(read_file(data_file()), kOldText);
    EXPECT_FALSE(fs::exists(backup_file()));
}

// A full disk, made with a file size limit in a child process, which prints the failures.
TEST_F(StateFile, failed_write_restores_the_previous_file) {
    write_file(data_file(), kOldText);
    State big;
    // 200 ids of at least 9 characters make more than 1800 bytes, well over the limit of 1000 set
    // below.
    for (int i = 0; i < 200; ++i)
        big.shown_messages.insert("message-" + std::to_string(i));
    app.state = big;

    // The limit holds for the whole process and lowering the hard limit may be final, so it is set
    // in a child. The files are shared with this process, but changes to members are not, hence
    // the printed failures.
    auto run = run_in_child([&] {
        // By default SIGXFSZ ends the process. When it is ignored, the write fails with an error
        // that save_state can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{.rlim_cur = 1000, .rlim_max = 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        for (const std::string& text : texts_of(save()))
            std::printf("%s\n", text.c_str());
    });
    ASSERT_EQ(run.status, 0);

    // The backup was moved back over the partly written file, so data.json holds the old text and
    // no backup is left.
    EXPECT_EQ(read_file(data_file()), kOldText);
    EXPECT_FALSE(fs::exists(backup_file()));
    auto texts = lines_of(run.out);
    // Only the write failure is reported; a failed restore would have added a second line.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_THAT(texts[0], ::testing::StartsWith("Failed to write to data.json: "));
    EXPECT_THAT(texts[0], ::testing::EndsWith(". Trying to restore backup."));
}

// Nothing was saved before, so there is no backup to restore, and that is reported as an error.
TEST_F(StateFile, restore_without_backup_says_so) {
    EXPECT_THAT(restore_backup(app, backup_file()), FailsWith("Backup not found"));
}

} // namespace
} // namespace vorlen::testing
