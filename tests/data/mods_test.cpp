// Mods: the checks before a download, path safety and the removal rules.
#include "data/mods.h"

#include "data/game_sandbox.h"
#include "support/test_support.h"

namespace vorlen {
namespace {

using testing::closed_port;
using testing::FailsStartingWith;
using testing::FailsWith;
using testing::Immutable;
using testing::IsOk;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;
namespace fs = std::filesystem;

// Shared fixture on top of the sandbox. Each test runs on a fresh instance, so records or files
// left by one test cannot reach the next. Records and files are set up separately: a record alone
// puts nothing on disk, and a written file alone makes no mod installed.
class ModsTest : public testing::GameSandbox {
protected:
    // This initializer reads m_install before SetUp runs, so the base class must have that path
    // ready once it is constructed. Only the path is built here; the folder itself is made in
    // SetUp.
    fs::path m_plugins = m_install / "BepInEx" / "plugins";
    // XDG_CACHE_HOME is the base for per-user caches, so pointing it below m_tmp keeps the tests
    // away from the real cache of whoever runs them.
    ScopedEnv m_cache{"XDG_CACHE_HOME", (m_tmp / "cache").string().c_str()};

    // The base part runs first, then the plugins folder is added with any missing parents. Removal
    // by name prefix has to list this folder and fails when it is absent.
    void SetUp() override {
        GameSandbox::SetUp();
        fs::create_directories(m_plugins);
    }

    // Writes only the registry entry and replaces an earlier one with the same id. Leaving `files`
    // unset selects removal by name prefix, while a list selects removal by exact paths. A test
    // that needs installed_files sets it on the entry afterwards.
    void install_record(const std::string& id,
                        std::optional<std::vector<std::string>> files = std::nullopt) {
        Mod mod;
        mod.id = id;
        mod.version = Version(1, 0, 0);
        mod.files = std::move(files);
        m_game.mods[id] = InstalledMod{mod, mod.version, true};
    }

    // Failures come back as values; nothing below the endpoints shows a box.
    void TearDown() override { EXPECT_TRUE(recorded_dialogs().empty()); }
};

TEST(ModIds, only_single_file_names_pass) {
    // Only the exact names "." and ".." are special. "...x" passes although it starts with dots,
    // and inner dots and spaces are allowed too.
    for (const char* good : {"Foo", "Foo.Bar", "foo-bar_2", "...x", "a b"}) {
        SCOPED_TRACE(good);
        EXPECT_THAT(check_mod_id(good), IsOk());
    }
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length. As a plain C string "a\0b" would shrink to "a", which
    // is a valid id, and the NUL case would test nothing.
    for (std::string_view bad : {""sv, "."sv, ".."sv, "a/b"sv, "a\\b"sv, "C:"sv, "..\\..\\x"sv,
                                 "/abs"sv, "\\abs"sv, "C:\\x"sv, "a\0b"sv}) {
        SCOPED_TRACE(bad);
        // The message is built from the whole view, so for the NUL case the comparison covers all
        // three characters of the id.
        EXPECT_THAT(check_mod_id(bad), FailsWith("Invalid mod id: '" + std::string(bad) + "'"));
    }
}

// The installation path is a made-up one that the test never creates, so the answers have to come
// from the text of the path and not from what is on disk.
TEST(ModFiles, entries_must_stay_inside_the_installation) {
    fs::path install = "/games/D3";
    struct Case {
        std::string_view entry;
        const char* inside; // null: refused
    };
    using namespace std::string_view_literals;
    // Backslashes count as separators and any drive-like part is refused, even in the middle as in
    // "a/C:/x". Going up is fine while the path stays below the root: "a/../b" goes one down, one
    // up and ends at b, but "a/../../x" goes one down and two up, so it leaves. The NUL entry
    // needs the sv suffix, since it would otherwise be cut to the acceptable "a".
    const Case cases[] = {
        {"a/b", "/games/D3/a/b"},
        {"a\\b", "/games/D3/a/b"},
        {"a/../b", "/games/D3/b"},
        {"./BepInEx//plugins/x.dll", "/games/D3/BepInEx/plugins/x.dll"},
        {"BepInEx\\plugins\\", "/games/D3/BepInEx/plugins"},
        {"..", nullptr},
        {"C:", nullptr},
        {"..\\..\\x", nullptr},
        {"a/../../x", nullptr},
        {"/abs", nullptr},
        {"\\abs", nullptr},
        {"C:\\x", nullptr},
        {"c:x", nullptr},
        {"a/C:/x", nullptr},
        {"", nullptr},
        {"a/..", nullptr},
        {"a\0/../../x"sv, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry));
        auto path = mod_file_path(install, c.entry);
        // Success is asserted before the result is dereferenced, because reading the path out of a
        // failed result would not be valid.
        if (c.inside) {
            ASSERT_THAT(path, IsOk());
            // fs::path compares element by element, and a trailing slash counts as an extra empty
            // element. The "BepInEx\\plugins\\" row therefore also proves that the result has no
            // trailing separator.
            EXPECT_EQ(*path, fs::path(c.inside));
        } else {
            EXPECT_THAT(path, FailsStartingWith("Failed to remove '"));
        }
    }
    // The message shows the joined path with forward slashes but with its ".." parts still in
    // place, so the reader sees what the entry asked for.
    EXPECT_THAT(mod_file_path(install, "..\\..\\x"),
                FailsWith("Failed to remove '/games/D3/../../x': the path lies outside the "
                          "installation directory"));
    // Joining an absolute path with operator/ replaces the left side, which is why the
    // installation folder does not appear in this message.
    EXPECT_THAT(
        mod_file_path(install, "/abs"),
        FailsWith("Failed to remove '/abs': the path lies outside the installation directory"));
    // "a/.." does not leave the installation but resolves to its root. Accepting it would delete
    // the whole game, so it gets its own refusal.
    EXPECT_THAT(
        mod_file_path(install, "a/.."),
        FailsWith(
            "Failed to remove '/games/D3/a/..': the path names the installation directory itself"));
}

// With the full version in the name, pre-release part included, archives of two versions of one
// mod get different cache names.
TEST_F(ModsTest, the_zip_cache_name_carries_the_version) {
    Mod mod;
    mod.id = "Foo";
    mod.version = *Version::parse("1.2.0-beta.1");
    EXPECT_EQ(mod_cache_name(m_game, mod), "Desperados3_Foo_1.2.0-beta.1.zip");
}

// The checks run in this order: already installed, id, URL syntax, file name in the URL, file
// type. Rows that break two rules at once pin the order by the message that wins.
TEST_F(ModsTest, install_refuses_in_a_fixed_order_before_any_download) {
    install_record("Installed");
    struct Case {
        const char* id;
        const char* download;
        const char* message; // the whole text, or its start when it ends in ": "
    };
    // The first row has a bad URL as well but reports the installed mod, and "a/b" with a bad URL
    // reports the id. The type is taken from the URL's path and is case-sensitive: ".DLL" is
    // refused, "?file=a.dll" does not count because it is in the query, and "#x.zip" does not
    // count because it is in the fragment. "/dll" has no dot and so no extension.
    const Case cases[] = {
        {"Installed", "not a url", "Mod already installed"},
        {"a/b", "not a url", "Invalid mod id: 'a/b'"},
        {"..", "https://h/x.dll", "Invalid mod id: '..'"},
        {"Foo", "not a url", "Invalid download url: 'not a url': "},
        {"Foo", "mailto:someone@example.org.dll",
         "Invalid download url (no file): 'mailto:someone@example.org.dll'"},
        {"Foo", "https://example.org", "Invalid download url (no file): 'https://example.org'"},
        {"Foo", "https://example.org/files/MyMod.DLL",
         "Unrecognized file type in download URL: https://example.org/files/MyMod.DLL\nValid types "
         "are only .zip and .dll"},
        {"Foo", "https://example.org/get?file=a.dll",
         "Unrecognized file type in download URL: https://example.org/get?file=a.dll\nValid types "
         "are only .zip and .dll"},
        {"Foo", "https://example.org/a.dll/#x.zip",
         "Unrecognized file type in download URL: https://example.org/a.dll/#x.zip\nValid types "
         "are only .zip and .dll"},
        {"Foo", "https://example.org/dll",
         "Unrecognized file type in download URL: https://example.org/dll\nValid types are only "
         ".zip and .dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + std::string(" ") + c.download);
        Mod mod;
        mod.id = c.id;
        mod.download = c.download;

        auto installed = install_mod(m_game, mod);

        ASSERT_FALSE(installed);
        const std::vector<std::string> texts{installed.error().to_string()};
        std::string_view expected = c.message;
        // A message ending in ": " goes on with the URL parser's own words, which this test leaves
        // open. The other messages must match to the last character.
        if (expected.ends_with(": "))
            EXPECT_TRUE(texts[0].starts_with(expected)) << texts[0];
        else
            EXPECT_EQ(texts[0], expected);
        // The one entry is "Installed" from the start of the test, so no refused mod was recorded.
        EXPECT_EQ(m_game.mods.size(), 1u);
    }
    // A default-constructed directory_iterator is the end iterator, so equality means that the
    // plugins folder is still empty after all the refusals.
    EXPECT_EQ(fs::directory_iterator(m_plugins), fs::directory_iterator());
}

TEST_F(ModsTest, a_failed_download_records_nothing) {
    // The address is the local machine and nothing may listen on the port, so the download fails
    // without any outside network.
    std::string base = "https://127.0.0.1:" + std::to_string(closed_port());
    struct Case {
        std::string download;
        std::string message_start;
    };
    // The .dll and .zip routes wrap the same download error in different words, so both are
    // covered. "?raw=1" is ignored when the type is chosen but stays in the URL that is requested.
    const Case cases[] = {
        {base + "/release/Some-Name.dll",
         "Failed to download mod: Failed to download '" + base + "/release/Some-Name.dll': "},
        {base + "/a.zip?raw=1",
         "Failed to download: Failed to download '" + base + "/a.zip?raw=1': "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.download);
        Mod mod;
        mod.id = "Foo";
        mod.download = c.download;

        auto installed = install_mod(m_game, mod);

        ASSERT_FALSE(installed);
        const std::vector<std::string> texts{installed.error().to_string()};
        // Only the start is compared, since the rest describes the connection error and is not
        // fixed here.
        EXPECT_TRUE(texts[0].starts_with(c.message_start)) << texts[0];
        EXPECT_TRUE(m_game.mods.empty());
        EXPECT_FALSE(fs::exists(m_plugins / "Foo.dll"));
    }
}

// Without a file list, everything in the plugins folder whose name starts with the id goes, unless
// a longer installed id also matches the name. "FooExtras.dll" starts with "Foo" but belongs to
// the installed FooExtras, so it stays.
TEST_F(ModsTest, removal_by_prefix_spares_longer_installed_ids) {
    install_record("Foo");
    install_record("FooExtras");
    install_record("Bar");
    write_file(m_plugins / "Foo.dll", "foo");
    write_file(m_plugins / "Foo" / "Foo.dll", "foo");
    write_file(m_plugins / "Foo.cfg", "foo");
    write_file(m_plugins / "FooExtras.dll", "extras");
    write_file(m_plugins / "FooExtras" / "a.dll", "extras");
    write_file(m_plugins / "Bar.dll", "bar");
    // Prefixes are compared case-sensitively. This needs a case-sensitive file system, because
    // elsewhere this write would land in Foo.dll itself.
    write_file(m_plugins / "foo.dll", "other case");

    auto removed = remove_mod(m_game, "Foo");

    ASSERT_THAT(removed, IsOk());
    EXPECT_EQ(removed->m.id, "Foo");
    EXPECT_FALSE(m_game.mods.contains("Foo"));
    // FooExtras and Bar are the two that remain.
    EXPECT_EQ(m_game.mods.size(), 2u);
    EXPECT_FALSE(fs::exists(m_plugins / "Foo.dll"));
    EXPECT_FALSE(fs::exists(m_plugins / "Foo"));
    EXPECT_FALSE(fs::exists(m_plugins / "Foo.cfg"));
    EXPECT_TRUE(fs::exists(m_plugins / "FooExtras.dll"));
    EXPECT_TRUE(fs::exists(m_plugins / "FooExtras" / "a.dll"));
    EXPECT_TRUE(fs::exists(m_plugins / "Bar.dll"));
    EXPECT_TRUE(fs::exists(m_plugins / "foo.dll"));
}

// The counterpart of the test above: FooExtras has no record here, so nothing claims the longer
// name and the prefix "Foo" takes it.
TEST_F(ModsTest, removal_by_prefix_takes_names_of_mods_not_installed) {
    install_record("Foo");
    write_file(m_plugins / "FooExtras.dll", "not installed");
    ASSERT_THAT(remove_mod(m_game, "Foo"), IsOk());
    EXPECT_FALSE(fs::exists(m_plugins / "FooExtras.dll"));
}

TEST_F(ModsTest, removal_fails_cleanly) {
    install_record("Foo");
    // With the folder gone, the two calls below show the order: an unknown id is refused before
    // any listing, and only a known one gets as far as the missing folder.
    fs::remove_all(m_plugins);
    EXPECT_THAT(remove_mod(m_game, "Bar"), FailsWith("Mod is not installed"));
    EXPECT_THAT(remove_mod(m_game, "Foo"),
                FailsWith("Failed to list files in plugins directory: No such file or directory"));
    // The record outlives a failed removal, so the mod still counts as installed and the removal
    // can be tried again.
    EXPECT_TRUE(m_game.mods.contains("Foo"));
}

TEST_F(ModsTest, removal_by_list_takes_exactly_the_listed_paths) {
    // Entries are relative to the installation root, not to the plugins folder. A listed folder
    // goes with everything in it, and a listed path that does not exist is passed over without an
    // error.
    install_record("Foo",
                   std::vector<std::string>{"Foo.dll", "BepInEx\\plugins\\FooData", "missing.txt"});
    write_file(m_install / "Foo.dll", "root file");
    write_file(m_plugins / "FooData" / "deep" / "x.bin", "data");
    write_file(m_plugins / "Foo.dll", "not listed");

    ASSERT_THAT(remove_mod(m_game, "Foo"), IsOk());

    EXPECT_FALSE(fs::exists(m_install / "Foo.dll"));
    EXPECT_FALSE(fs::exists(m_plugins / "FooData"));
    // The name matches the prefix "Foo", but a list replaces the prefix rule, so this file stays.
    EXPECT_TRUE(fs::exists(m_plugins / "Foo.dll"));
    EXPECT_TRUE(m_game.mods.empty());
}

// What the install wrote decides, not the newest metadata's `files`: its files go, then its
// folders once empty; what others put there stays.
TEST_F(ModsTest, removal_by_installed_files_takes_what_the_install_made) {
    install_record("Foo", std::vector<std::string>{"BepInEx/plugins/Foo.dll"});
    // Entries ending in a slash are folders. Parents come before their contents here, so removal
    // cannot simply follow the list: FooData/deep has to be emptied and removed before FooData can
    // be empty.
    m_game.mods["Foo"].installed_files =
        std::vector<std::string>{"Foo.dll", "FooData/", "FooData/a.bin", "FooData/deep/", "FooData/deep/b.bin",
                                 "Kept/", "Kept/c.bin"};
    write_file(m_install / "Foo.dll", "root");
    write_file(m_install / "FooData" / "a.bin", "a");
    write_file(m_install / "FooData" / "deep" / "b.bin", "b");
    write_file(m_install / "Kept" / "c.bin", "c");
    // This file is in no list. It keeps Kept from becoming empty, so the folder must survive
    // although the install made it.
    write_file(m_install / "Kept" / "user.cfg", "the user's");
    write_file(m_plugins / "Foo.dll", "named by the newest release only");
    EXPECT_TRUE(has_files_in_folder(m_game, "Foo"));

    ASSERT_THAT(remove_mod(m_game, "Foo"), IsOk());

    EXPECT_FALSE(fs::exists(m_install / "Foo.dll"));
    EXPECT_FALSE(fs::exists(m_install / "FooData"));
    EXPECT_EQ(read_file(m_install / "Kept" / "user.cfg"), "the user's");
    EXPECT_FALSE(fs::exists(m_install / "Kept" / "c.bin"));
    // Only the record's `files` names this path. It stays because installed_files takes precedence
    // when both are set.
    EXPECT_TRUE(fs::exists(m_plugins / "Foo.dll"));
    EXPECT_TRUE(m_game.mods.empty());
}

TEST_F(ModsTest, a_hostile_installed_list_removes_nothing_and_counts_as_absent) {
    // "../outside.txt" hits this file only while the installation folder sits directly inside
    // m_tmp. If the sandbox layout changes, the entry must change with it.
    fs::path outside = m_tmp / "outside.txt";
    write_file(outside, "precious");
    write_file(m_install / "first.dll", "listed before the bad entry");
    install_record("Foo");
    // The good entry comes first on purpose. If it is still there after the refusal, the whole
    // list was checked before the first removal.
    m_game.mods["Foo"].installed_files = std::vector<std::string>{"first.dll", "../outside.txt"};
    EXPECT_THAT(remove_mod(m_game, "Foo"), FailsStartingWith("Failed to remove '"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(m_install / "first.dll"));
    EXPECT_TRUE(m_game.mods.contains("Foo"));

    // outside.txt does exist, but an entry that leaves the installation does not count as present,
    // and gone.dll was never written. That leaves nothing to find.
    m_game.mods["Foo"].installed_files = std::vector<std::string>{"../outside.txt", "gone.dll"};
    EXPECT_FALSE(has_files_in_folder(m_game, "Foo"));
}

TEST_F(ModsTest, a_hostile_list_removes_nothing_at_all) {
    fs::path outside = m_tmp / "outside.txt";
    write_file(outside, "precious");
    write_file(m_install / "first.dll", "listed before the bad entry");
    // The same rule for the metadata's `files`. The last entry, the empty string, would resolve to
    // the installation folder itself.
    for (const char* bad : {"../outside.txt", "..\\outside.txt", "a/../../outside.txt", ""}) {
        SCOPED_TRACE(bad);
        // Replaces the record on each pass, while first.dll is written only once before the loop.
        // A pass that removed it would make the later checks fail too.
        install_record("Foo", std::vector<std::string>{"first.dll", bad});
        auto removed = remove_mod(m_game, "Foo");
        EXPECT_THAT(removed, FailsStartingWith("Failed to remove '"));
        EXPECT_TRUE(fs::exists(outside));
        EXPECT_TRUE(fs::exists(m_install / "first.dll"));
        EXPECT_TRUE(m_game.mods.contains("Foo"));
    }
}

TEST_F(ModsTest, a_path_that_cannot_be_removed_removes_nothing_and_keeps_the_record) {
    // The path that cannot be removed stands between two that can, so both an early and a late
    // entry show whether a partial removal was left behind.
    install_record("Foo", std::vector<std::string>{"a.dll", "locked", "c.dll"});
    write_file(m_install / "a.dll", "a");
    write_file(m_install / "locked" / "inner.dll", "b");
    write_file(m_install / "c.dll", "c");
    // Made after the files, since nothing can be created in an immutable folder. As a local it is
    // destroyed before the fixture, so the flag should be gone by the time the sandbox is cleaned
    // up.
    Immutable locked(m_install / "locked");
    if (!locked.ok())
        GTEST_SKIP() << "chattr +i is not supported here";

    EXPECT_THAT(remove_mod(m_game, "Foo"),
                FailsWith("Failed to remove '" + (m_install / "locked").string() +
                          "': Operation not permitted\n\nNothing was changed."));
    // Contents are compared, not mere existence, so a file that was moved away and put back must
    // also be whole.
    EXPECT_EQ(read_file(m_install / "a.dll"), "a");
    EXPECT_EQ(read_file(m_install / "locked" / "inner.dll"), "b");
    EXPECT_EQ(read_file(m_install / "c.dll"), "c");
    EXPECT_TRUE(m_game.mods.contains("Foo"));
}

} // namespace
} // namespace vorlen
