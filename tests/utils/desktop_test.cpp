// open_directory: the file manager gets the folder; missing folders and helpers are explained.
#include "utils/desktop.h"

#include "support/child.h"
#include "support/test_support.h"

#include <chrono>
#include <thread>

namespace vorlen {
namespace {

using testing::FailsWith;
using testing::IsOk;
using testing::read_file;
using testing::ScopedEnv;
using testing::split_nul;
using testing::TempDir;
using testing::write_script;

class OpenDirectory : public ::testing::Test {
protected:
    void install_xdg_open() {
        // The arguments go to a .tmp file that is then renamed, so a test polling for the final
        // name can't read a half-written record. mv needs its full path because PATH leads only to
        // the private bin folder.
        write_script(m_bin / "xdg-open", "printf '%s\\0' \"$@\" > \"" + m_args.string() + ".tmp\"\n/bin/mv \"" +
                                             m_args.string() + ".tmp\" \"" + m_args.string() + "\"");
    }
    std::string recorded_dialogs() { return read_file(m_record); }

    TempDir m_dir;
    std::filesystem::path m_bin = m_dir / "bin";
    std::filesystem::path m_args = m_dir / "xdg-open-args";
    std::filesystem::path m_record = m_dir / "dialogs.jsonl";
    ScopedEnv m_path{"PATH", m_bin.c_str()};
    ScopedEnv m_log{"VORLEN_DIALOG_LOG", m_record.c_str()};
};

TEST_F(OpenDirectory, hands_the_folder_to_xdg_open) {
    std::filesystem::create_directories(m_bin);
    install_xdg_open();
    // The space in the name shows that the path arrives as one argument, not two.
    auto folder = m_dir / "Desperados III" / "BepInEx" / "plugins";
    std::filesystem::create_directories(folder);
    ASSERT_THAT(open_directory(folder), IsOk());
    // Not waited for: the stand-in writes its record when it gets to run.
    for (int i = 0; i < 500 && !std::filesystem::exists(m_args); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(split_nul(read_file(m_args)), std::vector<std::string>{folder.string()});
    EXPECT_EQ(recorded_dialogs(), "");
}

TEST_F(OpenDirectory, missing_folder_is_explained) {
    std::filesystem::create_directories(m_bin);
    install_xdg_open();
    auto folder = m_dir / "game" / "BepInEx" / "config";
    EXPECT_THAT(open_directory(folder),
                FailsWith("'" + folder.string() + "' doesn't exist. You might have to start the game once to generate it."));
    EXPECT_EQ(recorded_dialogs(), "");
    EXPECT_FALSE(std::filesystem::exists(m_args));
}

TEST_F(OpenDirectory, missing_xdg_open_is_explained) {
    // The folder exists but the bin folder was not even created, so the helper lookup is what
    // fails.
    EXPECT_THAT(open_directory(m_dir.path()), FailsWith("Failed to open directory: xdg-open was not found on PATH"));
    EXPECT_EQ(recorded_dialogs(), "");
}

} // namespace
} // namespace vorlen
