// When a recorded game folder counts as missing: gone, a file, a relative path, an empty mount
// point, or a folder that lost the executable it had when it was set up.
#include "data/game_setup.h"

#include "support/test_support.h"
#include "utils/paths.h"

#include <gtest/gtest.h>

#include <functional>

namespace vorlen {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// A row lays out one folder, pairs it with what the record remembers, and states the verdict. The
// rows fix the precedence: the path is checked first, then emptiness, and the remembered
// executable matters just for a folder that holds something.
TEST(GameFolder, counts_as_missing_by_what_it_holds_and_what_it_held) {
    TempDir tmp;
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make; // makes the folder below `at`, returns its path
        // True means the executable was seen at setup, false means the folder was taken without
        // it, and nullopt means the record says nothing. With notes.txt alone in the folder, false
        // and nullopt both give No, while an empty folder gives NoGame even with false.
        std::optional<bool> recognised;
        FolderMissing expected;
    };
    // Returns a maker rather than a folder, so that a row can state its files before its path is
    // known. The inner lambda copies the list, because the parameter is gone by the time the maker
    // runs.
    auto folder_with = [](std::vector<std::string> files) {
        return [files](const fs::path& at) {
            fs::create_directories(at);
            for (const std::string& file : files)
                write_file(at / file, "x");
            return at;
        };
    };
    const std::vector<Case> cases{
        {"the game", folder_with({"Desperados III.exe"}), true, FolderMissing::No},
        {"the game, record of an older vorlen", folder_with({"UnityPlayer.dll"}), std::nullopt, FolderMissing::No},
        {"nothing there", [](const fs::path& at) { return at; }, true, FolderMissing::NotThere},
        {"a file", [](const fs::path& at) { write_file(at, "x"); return at; }, std::nullopt, FolderMissing::NotAFolder},
        {"a link to a file",
         [](const fs::path& at) {
             // The target lies beside the link, as "4-target" next to "4", so it can't collide
             // with the numbered path of another row.
             write_file(at.string() + "-target", "x");
             fs::create_symlink(at.string() + "-target", at);
             return at;
         },
         true, FolderMissing::NotAFolder},
        {"a link to the game",
         [&](const fs::path& at) {
             folder_with({"Desperados III.exe"})(at.string() + "-target");
             fs::create_directory_symlink(at.string() + "-target", at);
             return at;
         },
         true, FolderMissing::No},
        {"an empty mount point", folder_with({}), true, FolderMissing::NoGame},
        {"an empty folder kept anyway", folder_with({}), false, FolderMissing::NoGame},
        {"the executable gone, the loader left", folder_with({"BepInEx/core/BepInEx.dll"}), true, FolderMissing::NoGame},
        {"never had the executable", folder_with({"notes.txt"}), false, FolderMissing::No},
        {"no record of having had it", folder_with({"notes.txt"}), std::nullopt, FolderMissing::No},
    };
    // Numbers the rows so that none sees the leftovers of an earlier one: the first gets tmp/0,
    // the second tmp/1.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = c.make(tmp / std::to_string(n++));
        SetupGame game;
        game.install_path = path_to_utf8(at);
        game.recognised = c.recognised;
        EXPECT_EQ(install_folder_missing(game), c.expected);
        // The yes/no form must agree with the detailed verdict, so No is the one value that counts
        // as existing.
        EXPECT_EQ(install_path_exists(game), c.expected == FolderMissing::No);
    }
    // A relative path would mean a different folder for each working directory, so it counts as
    // not there.
    SetupGame relative;
    relative.install_path = "game";
    EXPECT_EQ(install_folder_missing(relative), FolderMissing::NotThere);
}

// The steps build on one folder: empty, then with an unrelated file, then with the executable. The
// record may go from unset to true, but a value already set is left alone.
TEST(GameFolder, an_older_record_learns_that_its_folder_holds_the_game) {
    TempDir tmp;
    SetupGame game;
    game.install_path = path_to_utf8(tmp / "game");
    fs::create_directories(tmp / "game");
    note_recognised(game); // empty: tells nothing
    EXPECT_EQ(game.recognised, std::nullopt);
    write_file(tmp / "game/notes.txt", "x");
    note_recognised(game);
    EXPECT_EQ(game.recognised, std::nullopt);
    write_file(tmp / "game/Desperados III.exe", "x");
    note_recognised(game);
    EXPECT_EQ(game.recognised, true);
    game.recognised = false; // kept anyway once: the player's choice stays
    note_recognised(game);
    EXPECT_EQ(game.recognised, false);
}

TEST(GameFolder, only_a_folder_is_taken_as_a_new_game_folder) {
    TempDir tmp;
    write_file(tmp / "file", "x");
    fs::create_directories(tmp / "real");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    EXPECT_EQ(existing_install_path(path_to_utf8(tmp / "file")), std::nullopt);
    EXPECT_EQ(existing_install_path(path_to_utf8(tmp / "missing")), std::nullopt);
    // The trailing slash goes, but the link itself is kept: the result is the path of "link", not
    // of "real".
    EXPECT_EQ(existing_install_path(path_to_utf8(tmp / "link") + "/"), path_to_utf8(tmp / "link"));
    // An empty folder gives no answer instead of false, so a record made from it doesn't claim
    // that the executable was absent.
    EXPECT_EQ(recognition(tmp / "real"), std::nullopt);
}

} // namespace
} // namespace vorlen
