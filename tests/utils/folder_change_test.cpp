// Folder changes: staged entries merged into place, replaced and removed entries moved aside, and
// a change that cannot be done whole (chattr +i) leaving the folder as it was.
#include "utils/folder_change.h"

#include "support/test_support.h"

#include <map>

namespace vorlen {
namespace {

using testing::FailsWith;
using testing::Immutable;
using testing::IsOk;
using testing::read_file;
using testing::snapshot;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Starts each test with a small game folder that has a file at the top and a nested mod folder, so
// that merging, replacing and removing have both something to change and something to leave alone.
class FolderChangeTest : public ::testing::Test {
protected:
    TempDir m_tmp;
    fs::path m_game = m_tmp / "game";
    // Lies beside the game folder and not in it, so it does not appear in the snapshots.
    fs::path m_journal = m_tmp / "journal.json";

    void SetUp() override {
        write_file(m_game / "game.exe", "game");
        write_file(m_game / "Mods" / "Pack" / "Pack.dll", "old");
        write_file(m_game / "Mods" / "Pack" / "keep.cfg", "user's");
        write_file(m_game / "Mods" / "Pack" / "deep" / "x.bin", "x");
    }
};

TEST_F(FolderChangeTest, merges_staged_folders_and_replaces_files) {
    {
        // The inner block ends the change before the folder is compared, so whatever its
        // destructor does is included in the result.
        FolderChange change(m_game);
        auto staged = change.staged("Pack");
        ASSERT_THAT(staged, IsOk());
        // Has the same name as an installed file and so replaces it, while the folder "new" has no
        // counterpart and is added.
        write_file(*staged / "Pack.dll", "new");
        write_file(*staged / "new" / "y.bin", "y");
        auto placed = change.place(*staged, m_game / "Mods" / "Pack");
        ASSERT_THAT(placed, IsOk());
        // The list of files names replaced and added ones alike, by their final paths. The list of
        // folders names just those the change adds, so "Pack", which was there before, is missing
        // from it.
        EXPECT_EQ(placed->files, (std::vector<fs::path>{m_game / "Mods/Pack/Pack.dll",
                                                        m_game / "Mods/Pack/new/y.bin"}));
        EXPECT_EQ(placed->folders, (std::vector<fs::path>{m_game / "Mods/Pack/new"}));
        ASSERT_THAT(change.apply(m_journal, "tag"), IsOk());
        // The journal exists between apply() and commit(), the time in which the change can still
        // be undone.
        EXPECT_TRUE(fs::exists(m_journal));
        ASSERT_THAT(change.commit(), IsOk());
    }
    // In a snapshot a folder has the value "/" and a file its contents. Comparing the whole map
    // also shows that no staging or set-aside folder is left in the game folder.
    EXPECT_EQ(snapshot(m_game), (std::map<std::string, std::string>{
                                    {"game.exe", "game"}, {"Mods", "/"}, {"Mods/Pack", "/"},
                                    {"Mods/Pack/Pack.dll", "new"}, {"Mods/Pack/keep.cfg", "user's"},
                                    {"Mods/Pack/deep", "/"}, {"Mods/Pack/deep/x.bin", "x"},
                                    {"Mods/Pack/new", "/"}, {"Mods/Pack/new/y.bin", "y"}}));
    EXPECT_FALSE(fs::exists(m_journal));
}

TEST_F(FolderChangeTest, a_rollback_or_an_entry_that_cannot_move_leaves_everything_as_it_was) {
    const auto before = snapshot(m_game);
    {
        FolderChange change(m_game);
        auto staged = change.staged("Pack");
        ASSERT_THAT(staged, IsOk());
        write_file(*staged / "Pack.dll", "new");
        ASSERT_THAT(change.place(*staged, m_game / "Mods" / "Pack"), IsOk());
        // The second argument is the text that opens the error message if this entry cannot be
        // moved.
        ASSERT_THAT(change.remove(m_game / "game.exe", "Failed to remove 'game.exe'"), IsOk());
        ASSERT_THAT(change.apply(m_journal, "tag"), IsOk());
        // Shows that apply() really took the file away, so the comparison after rollback() proves
        // that it was brought back.
        EXPECT_FALSE(fs::exists(m_game / "game.exe"));
        ASSERT_THAT(change.rollback(), IsOk());
    }
    EXPECT_EQ(snapshot(m_game), before);

    // The file lies three levels down, so the obstacle is met inside "Mods" and not at the entry
    // named for removal.
    Immutable stuck(m_game / "Mods" / "Pack" / "deep" / "x.bin");
    if (!stuck.ok())
        GTEST_SKIP() << "chattr +i is not supported here";
    {
        // The order matters: "game.exe" can be moved and "Mods" cannot, so the failure comes when
        // part of the work may already be done, and that part must be undone.
        FolderChange change(m_game);
        ASSERT_THAT(change.remove(m_game / "game.exe", "Failed to remove 'game.exe'"), IsOk());
        ASSERT_THAT(change.remove(m_game / "Mods", "Failed to remove 'Mods'"), IsOk());
        EXPECT_THAT(change.apply(m_journal, "tag"),
                    FailsWith("Failed to remove 'Mods': Operation not permitted"));
    }
    // No rollback() was called: after a failed apply() and the end of the change, the folder is
    // whole again without the caller's help.
    EXPECT_EQ(snapshot(m_game), before);
    EXPECT_FALSE(fs::exists(m_journal));
}

TEST_F(FolderChangeTest, removal_takes_every_entry_and_links_as_links) {
    write_file(m_tmp / "outside" / "kept.txt", "not the game's");
    // A link inside the folder being removed. Following it would take files that belong to someone
    // else.
    fs::create_directory_symlink(m_tmp / "outside", m_game / "Mods" / "Pack" / "link");
    FolderChange change(m_game);
    ASSERT_THAT(change.remove(m_game / "Mods" / "Pack", "Failed to remove 'Pack'"), IsOk());
    // An entry that does not exist can be named for removal; neither this call nor apply() fails
    // over it.
    ASSERT_THAT(change.remove(m_game / "missing", "Failed to remove 'missing'"), IsOk());
    ASSERT_THAT(change.apply(m_journal, "tag"), IsOk());
    ASSERT_THAT(change.commit(), IsOk());
    // "Mods" stays although it is now empty: the removal takes the named folder and does not tidy
    // up its parents.
    EXPECT_EQ(snapshot(m_game), (std::map<std::string, std::string>{{"game.exe", "game"}, {"Mods", "/"}}));
    EXPECT_EQ(read_file(m_tmp / "outside" / "kept.txt"), "not the game's");
}

// The game folder as a link the player chose (to another drive): what is placed on the folder
// itself goes in through the link, which stays, with the trailing separator an older record kept.
TEST_F(FolderChangeTest, placing_onto_a_linked_game_folder_merges_through_the_link) {
    const fs::path link = m_tmp / "chosen";
    fs::create_directory_symlink(m_game, link);
    // link / "" gives the same path with a separator at the end. The two forms can behave
    // differently, since the one with the separator names the folder behind the link and the other
    // the link itself.
    for (const fs::path& folder : {link, link / ""}) {
        SCOPED_TRACE(folder.string());
        {
            FolderChange change(folder);
            auto staged = change.staged("Loader");
            ASSERT_THAT(staged, IsOk());
            write_file(*staged / "loader.dll", "loader");
            write_file(*staged / "game.exe", "patched");
            // The target is the game folder itself, so the staged files must land beside "Mods"
            // and not take the place of the whole folder.
            ASSERT_THAT(change.place(*staged, folder), IsOk());
            ASSERT_THAT(change.apply(m_journal, "tag"), IsOk());
            ASSERT_THAT(change.commit(), IsOk());
        }
        // Had the link been handled as an entry to replace, a real folder would now stand here and
        // the player's choice would be lost.
        EXPECT_TRUE(fs::is_symlink(link));
        const auto after = snapshot(m_game);
        EXPECT_EQ(after.at("loader.dll"), "loader");
        EXPECT_EQ(after.at("game.exe"), "patched");
        EXPECT_EQ(after.at("Mods/Pack/keep.cfg"), "user's");
        // Whatever the change keeps in the game folder while it works must be gone after commit().
        for (const auto& [name, _] : after)
            EXPECT_FALSE(name.starts_with(".vorlen")) << name << " left behind";
        // Puts the original back so that the second round again has to replace it. "loader.dll"
        // stays, so that round replaces it where the first one added it.
        write_file(m_game / "game.exe", "game");
    }
}

} // namespace
} // namespace vorlen
