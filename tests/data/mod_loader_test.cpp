// The mod loader in a game directory: enable/disable file travel, uninstall, detection.
#include "data/mod_loader.h"

#include "data/game_sandbox.h"
#include "support/test_support.h"
#include "utils/hash.h"

namespace vorlen {
namespace {

using testing::AnswerTable;
using testing::FailsWith;
using testing::Immutable;
using testing::IsOk;
using testing::texts_of;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;
namespace fs = std::filesystem;
using platform::Answer;
using platform::Icon;

// Stands in for the contents of the core library. Detection compares hashes, so all that matters
// is that it differs from the "core build two" used further down.
constexpr std::string_view kCore = "core build one";

// The operations return their failures and ask through the table, so no box may be shown below
// the endpoints: the headless dialog record stays empty.
class ModLoaderTest : public testing::GameSandbox {
protected:
    void TearDown() override { EXPECT_TRUE(recorded_dialogs().empty()); }

    fs::path at(std::string_view relative) const { return m_install / relative; }

    // Writes a complete loader. Just the two entry files depend on the state: beside the game when
    // enabled, parked inside BepInEx when disabled. It doesn't clear files from an earlier layout,
    // so a test that switches state must empty the folder first, or both copies would exist.
    void lay_out_loader(bool enabled) {
        fs::path entry_dir = enabled ? m_install : m_install / "BepInEx";
        write_file(entry_dir / "doorstop_config.ini", "doorstop");
        write_file(entry_dir / "winhttp.dll", "winhttp");
        write_file(at("BepInEx/core/BepInEx.dll"), kCore);
        write_file(at("BepInEx/core/other.dll"), "other");
        write_file(at("BepInEx/plugins/Foo.dll"), "foo");
        write_file(at("BepInEx/config/Foo.cfg"), "cfg");
    }

    // Hashes the core from disk, so lay_out_loader has to run before it. The flag is stored as
    // given and not compared with the files, which lets a test record a state that the folder
    // contradicts. A failed ASSERT here leaves this helper and not the calling test.
    void record_loader(bool enabled) {
        auto hash = hash_file(at("BepInEx/core/BepInEx.dll"));
        ASSERT_TRUE(hash);
        m_game.bep_in_ex = BepInExInfo{Version(5, 4, 4), enabled, *hash};
    }
};

TEST(ModLoaderUrl, host_comes_from_the_environment) {
    {
        // With nullptr the variable has no value, so the default host must appear. The inner block
        // ends this setting before the next one is made.
        ScopedEnv host("VORLEN_BEPINEX_HOST", nullptr);
        EXPECT_EQ(
            bepinex_archive_url(),
            "https://github.com/BepInEx/BepInEx/releases/download/v5.4.4/BepInEx_x64_5.4.4.0.zip");
    }
    // The variable replaces the scheme, host and port together; the path after them stays the
    // same, so a local server has to offer the same layout.
    ScopedEnv host("VORLEN_BEPINEX_HOST", "https://127.0.0.1:4443");
    EXPECT_EQ(
        bepinex_archive_url(),
        "https://127.0.0.1:4443/BepInEx/BepInEx/releases/download/v5.4.4/BepInEx_x64_5.4.4.0.zip");
}

// Goes through a full round trip: the entry files travel into BepInEx and back with their contents
// intact, and the rest of the loader and its record stay as they were.
TEST_F(ModLoaderTest, disable_then_enable_moves_both_entry_files_and_back) {
    lay_out_loader(true);
    record_loader(true);
    // A copy, since the toggles change the record in place; version and hash are compared with it
    // at the end.
    BepInExInfo before = *m_game.bep_in_ex;

    ASSERT_THAT(toggle_modloader_enabled(m_game), IsOk());
    ASSERT_TRUE(m_game.bep_in_ex);
    EXPECT_FALSE(m_game.bep_in_ex->enabled);
    // Checking that the source is gone as well tells a move from a copy. A copy left beside the
    // game would still load the mods.
    EXPECT_FALSE(fs::exists(at("doorstop_config.ini")));
    EXPECT_FALSE(fs::exists(at("winhttp.dll")));
    EXPECT_EQ(read_file(at("BepInEx/doorstop_config.ini")), "doorstop");
    EXPECT_EQ(read_file(at("BepInEx/winhttp.dll")), "winhttp");

    ASSERT_THAT(toggle_modloader_enabled(m_game), IsOk());
    EXPECT_TRUE(m_game.bep_in_ex->enabled);
    EXPECT_EQ(read_file(at("doorstop_config.ini")), "doorstop");
    EXPECT_EQ(read_file(at("winhttp.dll")), "winhttp");
    EXPECT_FALSE(fs::exists(at("BepInEx/doorstop_config.ini")));
    EXPECT_FALSE(fs::exists(at("BepInEx/winhttp.dll")));

    EXPECT_EQ(m_game.bep_in_ex->version, before.version);
    EXPECT_EQ(m_game.bep_in_ex->hash, before.hash);
    EXPECT_EQ(read_file(at("BepInEx/plugins/Foo.dll")), "foo");
}

TEST_F(ModLoaderTest, enabling_replaces_a_stray_entry_library) {
    lay_out_loader(false);
    record_loader(false);
    // The loader is parked, so this file isn't part of it. It sits exactly where the parked
    // winhttp.dll has to go, and the move must overwrite it instead of failing.
    write_file(at("winhttp.dll"), "stray");

    ASSERT_THAT(toggle_modloader_enabled(m_game), IsOk());
    EXPECT_TRUE(m_game.bep_in_ex->enabled);
    EXPECT_EQ(read_file(at("winhttp.dll")), "winhttp");
}

// A non-empty folder in place of a target refuses the toggle before either file moves, root or not.
TEST_F(ModLoaderTest, a_failed_move_stops_the_toggle_and_keeps_enabled) {
    struct Case {
        const char* name;
        bool enabled;
        const char* blocked; // where a folder stands in the way, or a file to delete
        bool delete_instead; // remove `blocked` instead of blocking it
        const char* message;
        // Where doorstop_config.ini must be found after the refusal; nullptr for the row that
        // deletes it, as there is nothing left to read.
        const char* doorstop_ends_in;
    };
    // The rows cover both directions and both files. The two winhttp.dll rows matter most: that
    // file is the second one named, so doorstop_config.ini still being at its starting place shows
    // that no half-finished move is left behind.
    const Case cases[] = {
        {"disable without doorstop_config.ini", true, "doorstop_config.ini", true,
         "Failed to move 'doorstop_config.ini': No such file or directory", nullptr},
        {"disable with winhttp.dll blocked", true, "BepInEx/winhttp.dll", false,
         "Failed to move 'winhttp.dll': Is a directory", "doorstop_config.ini"},
        {"enable with doorstop_config.ini blocked", false, "doorstop_config.ini", false,
         "Failed to move 'doorstop_config.ini': Is a directory", "BepInEx/doorstop_config.ini"},
        {"enable with winhttp.dll blocked", false, "winhttp.dll", false,
         "Failed to move 'winhttp.dll': Is a directory", "BepInEx/doorstop_config.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty folder, because the blocking folder of the previous row would
        // otherwise still stand in the way.
        fs::remove_all(m_install);
        lay_out_loader(c.enabled);
        record_loader(c.enabled);
        // Writing a file below the blocked path turns that path into a non-empty folder. For
        // "BepInEx/winhttp.dll" this creates "BepInEx/winhttp.dll/keep", and a file can't be
        // renamed over a folder.
        if (c.delete_instead)
            fs::remove(at(c.blocked));
        else
            write_file(at(c.blocked) / "keep", "in the way");

        EXPECT_THAT(toggle_modloader_enabled(m_game), FailsWith(c.message));

        // The flag must go on describing the disk: since no file moved, the record may not flip
        // either.
        EXPECT_EQ(m_game.bep_in_ex->enabled, c.enabled);
        if (c.doorstop_ends_in) {
            EXPECT_EQ(read_file(at(c.doorstop_ends_in)), "doorstop");
        }
        // Looks at the starting place of winhttp.dll: beside the game for an enabled loader,
        // inside BepInEx for a disabled one.
        EXPECT_EQ(read_file(at(c.enabled ? "winhttp.dll" : "BepInEx/winhttp.dll")), "winhttp");
    }
}

TEST_F(ModLoaderTest, toggling_without_a_loader_only_reports) {
    // One entry file without a record: the toggle must go by the record and leave this file where
    // it is.
    write_file(at("doorstop_config.ini"), "doorstop");
    EXPECT_THAT(toggle_modloader_enabled(m_game),
                FailsWith("Tried to enable Mod Loader but BepInEx is not installed for this game."));
    EXPECT_FALSE(m_game.bep_in_ex);
    EXPECT_TRUE(fs::exists(at("doorstop_config.ini")));
}

// Declining is a valid outcome and not an error: the call succeeds, the list of failures is empty,
// and files and records stay.
TEST_F(ModLoaderTest, uninstall_asks_first_and_no_changes_nothing) {
    lay_out_loader(true);
    record_loader(true);
    m_game.mods["Foo"] = InstalledMod{};
    // The table answers a question by its title. False picks No, which is also the default answer
    // checked below, so dismissing the box would be just as harmless.
    AnswerTable answers{{"Are you sure?", false}};

    auto toggled = toggle_modloader_installed(m_game, answers);

    ASSERT_THAT(toggled, IsOk());
    EXPECT_TRUE(toggled->empty());
    // An ASSERT, because the next line takes the first question and would read past the end if
    // none had been asked.
    ASSERT_EQ(answers.asked().size(), 1u);
    const Question& asked = answers.asked()[0];
    EXPECT_EQ(
        asked.text,
        "Are you sure?\nThis will remove all mods and all stored configuration.\nYou can disable "
        "the Mod Loader instead if you just want to start the games without loading any mods.");
    EXPECT_EQ(asked.icon, Icon::Question);
    EXPECT_EQ(asked.default_answer, Answer::No);
    EXPECT_TRUE(m_game.bep_in_ex);
    EXPECT_EQ(m_game.mods.size(), 1u);
    EXPECT_TRUE(fs::exists(at("winhttp.dll")));
    EXPECT_TRUE(fs::exists(at("BepInEx/plugins/Foo.dll")));
}

// Runs for both states, since the entry files lie in different places. When disabled they are
// inside BepInEx and go with that folder; when enabled they have to be removed from beside the
// game. The second pass needs no wipe, because the first one removed all that lay_out_loader
// writes.
TEST_F(ModLoaderTest, uninstall_removes_loader_mods_and_parked_files) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        lay_out_loader(enabled);
        record_loader(enabled);
        // A file that belongs to the game and not to the loader; it has to survive the removal.
        write_file(at("Desperados III.exe"), "game");
        m_game.mods["Foo"] = InstalledMod{};
        AnswerTable answers{{"Are you sure?", true}};

        auto toggled = toggle_modloader_installed(m_game, answers);

        ASSERT_THAT(toggled, IsOk());
        EXPECT_TRUE(toggled->empty());
        EXPECT_FALSE(m_game.bep_in_ex);
        EXPECT_TRUE(m_game.mods.empty());
        EXPECT_FALSE(fs::exists(at("BepInEx")));
        EXPECT_FALSE(fs::exists(at("winhttp.dll")));
        EXPECT_FALSE(fs::exists(at("doorstop_config.ini")));
        EXPECT_TRUE(fs::exists(at("Desperados III.exe")));
    }
}

// Uninstalling is all or nothing. Two entries are locked, one in the mods and one beside the game,
// while others could be moved freely; the free ones must still be there afterwards.
TEST_F(ModLoaderTest, uninstall_that_cannot_remove_an_entry_removes_nothing_and_keeps_the_records) {
    lay_out_loader(true);
    record_loader(true);
    m_game.mods["Foo"] = InstalledMod{};
    AnswerTable answers{{"Are you sure?", true}};
    // An immutable folder refuses changes to its entries, so Foo.dll can't be moved out of it. The
    // flag binds root too, which plain permissions don't, so the test also works in a container
    // that runs as root.
    Immutable plugins(at("BepInEx/plugins"));
    Immutable winhttp(at("winhttp.dll"));
    // Not every file system or user can set the flag, and without it nothing would fail and the
    // expectations below would be wrong.
    if (!plugins.ok() || !winhttp.ok())
        GTEST_SKIP() << "chattr +i is not supported here";

    auto toggled = toggle_modloader_installed(m_game, answers);

    // The operation itself reports success; what could not be removed comes back as messages in
    // its value. A caller has to look at that list as well as at the result.
    ASSERT_THAT(toggled, IsOk());
    EXPECT_TRUE(m_game.bep_in_ex);
    EXPECT_TRUE(m_game.mods.contains("Foo"));
    // The first entry that cannot move is named; the mods are planned first.
    EXPECT_EQ(texts_of(*toggled),
              (std::vector<std::string>{"Failed to remove mod 'Foo': Failed to remove '" +
                                        at("BepInEx/plugins/Foo.dll").string() +
                                        "': Operation not permitted\n\nNothing was changed."}));
    // This file was not locked. Its presence shows that nothing was removed before the locked
    // entry was met.
    EXPECT_TRUE(fs::exists(at("doorstop_config.ini")));
    EXPECT_TRUE(fs::exists(at("winhttp.dll")));
    EXPECT_TRUE(fs::exists(at("BepInEx/core/BepInEx.dll")));
}

// The core library decides whether a loader is there. Its plugins and entry files still exist
// here, yet the record goes without a question. The mod records are kept, as their files weren't
// touched.
TEST_F(ModLoaderTest, detection_drops_the_record_when_the_core_is_gone) {
    lay_out_loader(true);
    record_loader(true);
    m_game.mods["Foo"] = InstalledMod{};
    fs::remove(at("BepInEx/core/BepInEx.dll"));
    AnswerTable answers;

    EXPECT_TRUE(detect_bep_in_ex(m_game, answers).empty());

    EXPECT_FALSE(m_game.bep_in_ex);
    EXPECT_EQ(m_game.mods.size(), 1u);
    EXPECT_TRUE(answers.asked().empty());
}

// The record exists already, so detection asks nothing and brings it in line with the disk. The
// hash tells whether the core is still the recorded one; the entry file tells whether it is
// enabled.
TEST_F(ModLoaderTest, detection_of_a_known_loader_follows_its_core_and_entry_file) {
    struct Case {
        const char* name;
        bool replace_core;
        // False clears the recorded hash. Detection then has nothing to compare with, so it keeps
        // the version and leaves the hash empty, even though the core was replaced.
        bool keep_hash;
        bool doorstop_in_game;
        bool expect_version;
    };
    const Case cases[] = {
        {"unchanged, enabled", false, true, true, true},
        {"unchanged, entry file gone", false, true, false, true},
        {"core replaced", true, true, true, false},
        {"core replaced, no hash recorded", true, false, true, true},
    };
    AnswerTable answers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_install);
        lay_out_loader(true);
        // Records the opposite of what the disk will show, so the check on enabled can't pass just
        // because detection left the flag alone.
        record_loader(!c.doorstop_in_game);
        if (!c.keep_hash)
            m_game.bep_in_ex->hash.reset();
        // Comes after record_loader, so the record still holds the hash of the old core and the
        // two differ.
        if (c.replace_core)
            write_file(at("BepInEx/core/BepInEx.dll"), "core build two");
        // Moves one of the two files. winhttp.dll stays beside the game, so this row also shows
        // that doorstop_config.ini alone decides the enabled state.
        if (!c.doorstop_in_game)
            fs::rename(at("doorstop_config.ini"), at("BepInEx/doorstop_config.ini"));

        EXPECT_TRUE(detect_bep_in_ex(m_game, answers).empty());

        ASSERT_TRUE(m_game.bep_in_ex);
        EXPECT_EQ(m_game.bep_in_ex->enabled, c.doorstop_in_game);
        // A version belongs to the core it was recorded with. When the hash shows another core,
        // the version is dropped as unknown instead of being kept wrongly.
        EXPECT_EQ(m_game.bep_in_ex->version.has_value(), c.expect_version);
        if (c.keep_hash) {
            // After a replacement the record must carry the hash of the new core, or the next
            // detection would see a change again.
            EXPECT_EQ(m_game.bep_in_ex->hash, *hash_file(at("BepInEx/core/BepInEx.dll")));
        } else {
            EXPECT_FALSE(m_game.bep_in_ex->hash);
        }
    }
    EXPECT_TRUE(answers.asked().empty());
}

TEST_F(ModLoaderTest, detection_keeps_a_record_whose_core_cannot_be_read) {
    lay_out_loader(true);
    record_loader(true);
    auto hash = m_game.bep_in_ex->hash;
    fs::remove(at("BepInEx/core/BepInEx.dll"));
    // A folder under the name of the core: the path exists, but it can't be hashed. Unreadable
    // must not be mistaken for gone or replaced, so the version and the old hash both stay.
    fs::create_directory(at("BepInEx/core/BepInEx.dll"));
    AnswerTable answers;

    EXPECT_TRUE(detect_bep_in_ex(m_game, answers).empty());

    ASSERT_TRUE(m_game.bep_in_ex);
    EXPECT_EQ(m_game.bep_in_ex->version, Version(5, 4, 4));
    EXPECT_EQ(m_game.bep_in_ex->hash, hash);
}

// A loader on disk without a record leads to one question. Answering No to removal adopts it: the
// enabled state is read from the files, the hash from the core, and the version stays empty
// because nothing tells it.
TEST_F(ModLoaderTest, a_foreign_loader_kept_is_adopted_without_version) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        fs::remove_all(m_install);
        // The first pass adopted the loader and left a record; without this the second pass would
        // meet a known loader and ask nothing.
        m_game.bep_in_ex.reset();
        lay_out_loader(enabled);
        AnswerTable answers{{"BepInEx detected", false}};

        EXPECT_TRUE(detect_bep_in_ex(m_game, answers).empty());

        ASSERT_TRUE(m_game.bep_in_ex);
        EXPECT_FALSE(m_game.bep_in_ex->version);
        EXPECT_EQ(m_game.bep_in_ex->enabled, enabled);
        EXPECT_EQ(m_game.bep_in_ex->hash, *hash_file(at("BepInEx/core/BepInEx.dll")));
        ASSERT_EQ(answers.asked().size(), 1u);
        const Question& asked = answers.asked()[0];
        EXPECT_EQ(asked.text,
                  "An unknown existing installation of the BepInEx ModLoader was detected. "
                  "Do you want to remove it?");
        EXPECT_EQ(asked.icon, Icon::Question);
        EXPECT_EQ(asked.default_answer, Answer::Yes);
    }
}

// Removal asks a second question, and Yes there keeps plugins and configs: core and cache go, the
// rest of BepInEx stays.
TEST_F(ModLoaderTest, removing_a_foreign_loader_keeping_configs_and_mods) {
    lay_out_loader(true);
    // lay_out_loader writes no cache, and a missing one is reported as a failure, so this file is
    // needed for an empty result.
    write_file(at("BepInEx/cache/chainloader.dat"), "cache");
    AnswerTable answers{{"BepInEx detected", true}, {"Removing BepInEx", true}};

    EXPECT_TRUE(detect_bep_in_ex(m_game, answers).empty());

    EXPECT_FALSE(m_game.bep_in_ex);
    EXPECT_FALSE(fs::exists(at("BepInEx/core")));
    EXPECT_FALSE(fs::exists(at("BepInEx/cache")));
    EXPECT_TRUE(fs::exists(at("BepInEx/plugins/Foo.dll")));
    EXPECT_TRUE(fs::exists(at("BepInEx/config/Foo.cfg")));
    // The entry files stay behind, unlike with an uninstall of a recorded loader, which removes
    // them.
    EXPECT_TRUE(fs::exists(at("winhttp.dll")));
    EXPECT_TRUE(fs::exists(at("doorstop_config.ini")));
    ASSERT_EQ(answers.asked().size(), 2u);
    const Question& asked = answers.asked()[1];
    EXPECT_EQ(asked.text, "Do you want to keep configs and mods?");
    EXPECT_EQ(asked.icon, Icon::Question);
    EXPECT_EQ(asked.default_answer, Answer::Yes);
}

// The same answers as above but without a cache folder: the missing folder is reported, and the
// core is removed all the same.
TEST_F(ModLoaderTest, removing_a_foreign_loader_reports_a_missing_cache) {
    lay_out_loader(true);
    AnswerTable answers{{"BepInEx detected", true}, {"Removing BepInEx", true}};

    auto failures = detect_bep_in_ex(m_game, answers);

    EXPECT_FALSE(fs::exists(at("BepInEx/core")));
    EXPECT_EQ(texts_of(failures),
              std::vector<std::string>{"Failed to remove 'cache' directory: No such file or directory"});
}

TEST_F(ModLoaderTest, a_core_that_cannot_be_removed_does_not_stop_the_cache_removal) {
    lay_out_loader(true);
    write_file(at("BepInEx/cache/chainloader.dat"), "cache");
    AnswerTable answers{{"BepInEx detected", true}, {"Removing BepInEx", true}};
    // Locks the core folder so that its files can't be deleted. The cache is a separate step and
    // must still be removed.
    Immutable core(at("BepInEx/core"));
    if (!core.ok())
        GTEST_SKIP() << "chattr +i is not supported here";

    auto failures = detect_bep_in_ex(m_game, answers);

    // No record is made although the core is still on disk: the player chose removal, so the
    // failed step doesn't turn into adopting the loader.
    EXPECT_FALSE(m_game.bep_in_ex);
    EXPECT_FALSE(fs::exists(at("BepInEx/cache")));
    EXPECT_EQ(texts_of(failures),
              std::vector<std::string>{"Failed to remove 'core' directory: Operation not permitted"});
}

// No to the second question removes the whole BepInEx folder, plugins and configs included. The
// entry files lie outside that folder and are left.
TEST_F(ModLoaderTest, removing_a_foreign_loader_whole_leaves_the_entry_files) {
    lay_out_loader(true);
    AnswerTable answers{{"BepInEx detected", true}, {"Removing BepInEx", false}};

    EXPECT_TRUE(detect_bep_in_ex(m_game, answers).empty());

    EXPECT_FALSE(m_game.bep_in_ex);
    EXPECT_FALSE(fs::exists(at("BepInEx")));
    EXPECT_TRUE(fs::exists(at("winhttp.dll")));
    EXPECT_TRUE(fs::exists(at("doorstop_config.ini")));
}

} // namespace
} // namespace vorlen
