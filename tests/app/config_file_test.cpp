/*
 * Checks loading and saving of config.json through the real file system. Most tests put a file or
 * folder in place, call load_config or save_config, and compare the result as exact JSON text or
 * by the start of the error. Absent configuration means defaults, whereas a file with bad content
 * is an error. Folder listings show that no temporary file stays behind.
 */
#include "app/config_file.h"

#include "app/app_fixture.h"

#include <filesystem>

namespace vorlen::testing {
namespace {

namespace fs = std::filesystem;

// Compared character by character, so the member order and the lack of blanks are part of the
// expected format.
constexpr std::string_view kDefaultText =
    R"({"dark_mode":"system","show_dev_mods":false,"port":0,"check_for_updates":true,"open_ui":"chromium"})";

// The operations return their failures; no box is shown here.
class ConfigFile : public AppSandbox {
protected:
    void TearDown() override { EXPECT_TRUE(dialogs().empty()); }
    // Loads and writes back, so one text comparison covers every member written. After a failed
    // load it goes on with defaults, as the expectation has already recorded the failure.
    std::string loaded() {
        auto config = load_config(config_dir());
        EXPECT_THAT(config, IsOk());
        return write_config(config ? *config : Config{});
    }
};

TEST_F(ConfigFile, missing_file_or_folder_in_its_place_gives_defaults_silently) {
    EXPECT_EQ(loaded(), kDefaultText);
    // A folder named config.json holds no settings to lose, so loading treats it like a missing
    // file.
    fs::create_directories(config_file());
    EXPECT_EQ(loaded(), kDefaultText);
}

// Missing members take their defaults, unknown ones such as "colour" are dropped, and 65535 is
// accepted as the highest port.
TEST_F(ConfigFile, reads_valid_files) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"{}", std::string(kDefaultText)},
        {R"({"port":8123,"colour":"red"})",
         R"({"dark_mode":"system","show_dev_mods":false,"port":8123,"check_for_updates":true,"open_ui":"chromium"})"},
        {R"( {"dark_mode":"dark","show_dev_mods":true,"port":65535,"check_for_updates":false,"open_ui":"none"} )",
         R"({"dark_mode":"dark","show_dev_mods":true,"port":65535,"check_for_updates":false,"open_ui":"none"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(config_file(), c.text);
        EXPECT_EQ(loaded(), c.expected);
    }
}

// A bad value is not replaced by its default: a valid "dark_mode" beside "show_dev_mods":1 does
// not save the file. Port 65536 is one past the limit, "Chromium" fails by its capital letter, and
// a repeated member fails even though both values are valid.
TEST_F(ConfigFile, any_bad_value_fails_the_whole_file) {
    const std::string cases[] = {
        "", R"({"port":65536})", R"({"port":-1})", R"({"port":1.5})", R"({"open_ui":"Chromium"})",
        R"({"dark_mode":null})", R"({"port":1,"port":2})", R"({"dark_mode":"dark","show_dev_mods":1})",
        R"({} x)",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        write_file(config_file(), text);
        EXPECT_THAT(load_config(config_dir()),
                    FailsStartingWith("Failed to load config file: Failed to deserialize config file: "));
    }
}

TEST_F(ConfigFile, save_writes_compact_record_and_leaves_no_temporary) {
    Config config;
    config.port = 4242;
    config.open_ui = UiMode::Browser;
    ASSERT_THAT(save_config(config_dir(), config), IsOk());
    EXPECT_EQ(read_file(config_file()),
              R"({"dark_mode":"system","show_dev_mods":false,"port":4242,"check_for_updates":true,"open_ui":"browser"})");
    // One entry means config.json alone is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(config_dir()), fs::directory_iterator()), 1);
}

// Only names that extend config.json's temporary prefix are removed; the unrelated other.json must
// survive.
TEST_F(ConfigFile, load_removes_stray_temporaries_of_a_killed_save) {
    write_file(config_dir() / "config.json.tmp-1234", "{\"po");
    write_file(config_dir() / "other.json", "{}");
    EXPECT_THAT(load_config(config_dir()), IsOk());
    EXPECT_FALSE(fs::exists(config_dir() / "config.json.tmp-1234"));
    EXPECT_TRUE(fs::exists(config_dir() / "other.json"));
}

// A file cannot replace a non-empty folder. The single entry afterwards shows that the failed save
// also cleaned up its temporary file.
TEST_F(ConfigFile, folder_in_place_of_the_file_fails_to_create_and_keeps_the_folder) {
    fs::create_directories(config_file() / "inside");
    EXPECT_THAT(save_config(config_dir(), Config{}),
                FailsStartingWith("Failed to save config file: Failed to create config file: "));
    EXPECT_TRUE(fs::is_directory(config_file() / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(config_dir()), fs::directory_iterator()), 1);
}

} // namespace
} // namespace vorlen::testing
