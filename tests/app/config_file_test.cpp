#include "app/config_file.h"

#include "app/app_fixture.h"

#include <filesystem>

namespace vorlen::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultText =
    R"({"dark_mode":"system","show_dev_mods":false,"port":0,"check_for_updates":true,"open_ui":"chromium"})";

using ConfigFile = AppSandbox;

TEST_F(ConfigFile, missing_file_or_folder_in_its_place_gives_defaults_silently) {
    EXPECT_EQ(write_config(load_config()), kDefaultText);
    fs::create_directories(config_file());
    EXPECT_EQ(write_config(load_config()), kDefaultText);
    EXPECT_TRUE(dialogs().empty());
}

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
        EXPECT_EQ(write_config(load_config()), c.expected);
    }
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(ConfigFile, any_bad_value_gives_all_defaults_and_one_box) {
    const std::string cases[] = {
        "", R"({"port":65536})", R"({"port":-1})", R"({"port":1.5})", R"({"open_ui":"Chromium"})",
        R"({"dark_mode":null})", R"({"port":1,"port":2})", R"({"dark_mode":"dark","show_dev_mods":1})",
        R"({} x)",
    };
    std::size_t boxes = 0;
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        write_file(config_file(), text);
        EXPECT_EQ(write_config(load_config()), kDefaultText);
        auto texts = box_texts();
        ASSERT_EQ(texts.size(), ++boxes);
        EXPECT_THAT(texts.back(),
                    ::testing::StartsWith("Failed to load config file: Failed to deserialize config file: "));
    }
}

TEST_F(ConfigFile, save_writes_compact_record_and_leaves_no_temporary) {
    Config config;
    config.port = 4242;
    config.open_ui = UiMode::Browser;
    save_config(config);
    EXPECT_EQ(read_file(config_file()),
              R"({"dark_mode":"system","show_dev_mods":false,"port":4242,"check_for_updates":true,"open_ui":"browser"})");
    EXPECT_EQ(std::distance(fs::directory_iterator(config_dir()), fs::directory_iterator()), 1);
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(ConfigFile, load_removes_stray_temporaries_of_a_killed_save) {
    write_file(config_dir() / "config.json.tmp-1234", "{\"po");
    write_file(config_dir() / "other.json", "{}");
    load_config();
    EXPECT_FALSE(fs::exists(config_dir() / "config.json.tmp-1234"));
    EXPECT_TRUE(fs::exists(config_dir() / "other.json"));
}

TEST_F(ConfigFile, folder_in_place_of_the_file_fails_to_create_and_keeps_the_folder) {
    fs::create_directories(config_file() / "inside");
    save_config(Config{});
    auto texts = box_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_THAT(texts[0], ::testing::StartsWith("Failed to save config file: Failed to create config file: "));
    EXPECT_TRUE(fs::is_directory(config_file() / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(config_dir()), fs::directory_iterator()), 1);
}

} // namespace
} // namespace vorlen::testing
