/*
 * Checks the stored copy of downloaded metadata: a fetch time plus the original JSON texts,
 * wrapped in one JSON file. Saving writes the texts as they are, and loading parses both the
 * wrapper and the texts inside it. A copy with a fault at either level counts as no copy at all,
 * so loading gives an empty result instead of an error. A failed save must leave the earlier copy
 * as it was.
 */
#include "app/metadata_store.h"

#include "support/test_support.h"

#include <filesystem>

namespace vorlen::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMeta =
    R"({"version":"0.2.0","games":[{"id":"Desperados3","name":"Desperados III","appid":null,"recommended_mods":[]}],)"
    R"("mods":[{"id":"Foo","name":"Foo","download":"https://example.org/Foo.dll","version":"1.0.0"}],)"
    R"("downloads":{},"messages":[]})";
// A game's own mod list is a separate document; it is stored under the game's id.
constexpr std::string_view kGameFile =
    R"({"mods":[{"id":"Bar","name":"Bar","download":"https://example.org/Bar.zip","version":"2.0.0"}]})";

// Builds the copy from raw texts, so the tests can also store texts that do not parse.
StoredMetadata sample() {
    return StoredMetadata{.fetched_ms = 1766000000123,
                          .meta = std::string(kMeta),
                          .game_files = {{"Desperados3", std::string(kGameFile)}}};
}

TEST(MetadataStore, a_saved_copy_loads_as_the_metadata_it_was_made_from) {
    TempDir dir;
    const fs::path path = dir / "metadata.json";
    ASSERT_THAT(save_stored_metadata(path, sample()), IsOk());
    // The temporary file has been moved into place, not copied.
    EXPECT_FALSE(fs::exists(dir / "metadata.json.tmp"));

    auto loaded = load_stored_metadata(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->fetched_ms, 1766000000123);
    EXPECT_EQ(loaded->metadata.version.to_string(), "0.2.0");
    EXPECT_TRUE(loaded->metadata.mods.contains("Foo"));
    // Checked with ASSERT because operator[] below would quietly add a missing game.
    ASSERT_TRUE(loaded->metadata.game_mods.contains("Desperados3"));
    EXPECT_EQ(loaded->metadata.game_mods["Desperados3"].at("Bar").version.to_string(), "2.0.0");
}

// Extra members are allowed, so a file with more in it stays readable. This reader leaves meta as
// text: "{}" comes back unparsed.
TEST(MetadataStore, members_it_does_not_know_are_skipped) {
    auto stored = read_stored_metadata(
        R"({"format":7,"fetched":5,"etag":"x","meta":"{}","games":{},"more":[1,2]})");
    ASSERT_THAT(stored, IsOk());
    EXPECT_EQ(stored->fetched_ms, 5);
    EXPECT_EQ(stored->meta, "{}");
    EXPECT_TRUE(stored->game_files.empty());
}

TEST(MetadataStore, a_copy_that_cannot_be_used_is_ignored) {
    TempDir dir;
    const fs::path path = dir / "metadata.json";
    EXPECT_FALSE(load_stored_metadata(path)); // none there

    const std::string meta = write_stored_metadata(sample());
    // The first six fail in the wrapper: no text, cut text, an array, no games, a fetch time given
    // as a string, and a repeated member. The last three have a sound wrapper around a bad
    // document: no JSON, the two-part version "1.0", and mods that are a number.
    const std::string cases[] = {
        "",
        meta.substr(0, meta.size() / 2), // cut short by a crash of an older writer
        "[]",
        R"({"fetched":1,"meta":"{}"})",
        R"({"fetched":"1","meta":"{}","games":{}})",
        R"({"fetched":1,"fetched":2,"meta":"{}","games":{}})",
        R"({"fetched":1,"meta":"not json","games":{}})",
        R"({"fetched":1,"meta":"{\"version\":\"1.0\"}","games":{}})",
        write_stored_metadata({.fetched_ms = 1, .meta = std::string(kMeta),
                               .game_files = {{"Desperados3", R"({"mods":7})"}}}),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        write_file(path, text);
        EXPECT_FALSE(load_stored_metadata(path));
    }
    fs::remove(path);
    // A folder under the file's name is ignored as well.
    fs::create_directories(path);
    EXPECT_FALSE(load_stored_metadata(path));
}

TEST(MetadataStore, a_failed_save_keeps_the_previous_copy) {
    TempDir dir;
    const fs::path path = dir / "metadata.json";
    ASSERT_THAT(save_stored_metadata(path, sample()), IsOk());
    const std::string before = read_file(path);

    // The temporary file cannot be created where a non-empty folder has its name.
    fs::create_directories(dir / "metadata.json.tmp" / "inside");
    StoredMetadata newer = sample();
    // The changed time makes the new text differ, so an overwrite would show in the comparison.
    newer.fetched_ms += 1;
    EXPECT_FALSE(save_stored_metadata(path, newer));
    EXPECT_EQ(read_file(path), before);
}

} // namespace
} // namespace vorlen::testing
