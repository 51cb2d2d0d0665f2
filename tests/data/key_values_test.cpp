// The KeyValues reader over Steam's own files and small hand-made texts, broken ones included.
#include "data/key_values.h"

#include "data/realworld.h"
#include "support/test_support.h"

namespace vorlen {
namespace {

using testing::FailsWith;
using testing::IsOk;
using testing::read_file;
using testing::realworld_file;

// The text at a path of keys below the top level ("libraryfolders/1/path"), or "<none>".
std::string at(const std::vector<KeyValue>& keys, std::string_view path) {
    // Stays null until a first key is found, which is how an empty path is told apart from a block
    // at the end.
    const KeyValue* node = nullptr;
    const std::vector<KeyValue>* level = &keys;
    while (!path.empty()) {
        const auto slash = path.find('/');
        // Without a slash the length is `npos`, so `substr` takes all that is left as the last
        // key. For `libraryfolders/1/path` the slash is at 14, and the rounds look up
        // `libraryfolders`, `1` and `path`.
        node = find_key(*level, path.substr(0, slash));
        if (!node)
            return "<none>";
        // Moves a pointer down the tree instead of copying it; `keys` must outlive the walk.
        level = &node->children;
        // The `npos` case needs its own branch: `npos + 1` wraps to 0, so `substr` would return
        // the whole path again and the loop would search for the last key one level too deep.
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    if (!node)
        return "<none>";
    // An empty text is still a text and comes back as "", so a label without content is not
    // mistaken for a block.
    return node->text ? *node->text : "<block>";
}

// Names come in stored order. A missing key and a block without children both give an empty list,
// so compare with a non-empty list to prove that the key exists.
std::vector<std::string> child_keys(const std::vector<KeyValue>& keys, std::string_view name) {
    std::vector<std::string> names;
    if (const KeyValue* node = find_key(keys, name)) {
        for (const auto& child : node->children)
            names.push_back(child.key);
    }
    return names;
}

TEST(KeyValues, reads_real_steam_files) {
    struct Case {
        std::string file;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        // Current layout: numbered blocks, escaped backslashes, empty strings, apps by id.
        {"artemismanager_libraryfolders.vdf", "libraryfolders/0/path", R"(C:\Program Files (x86)\Steam)"},
        {"artemismanager_libraryfolders.vdf", "libraryfolders/0/label", ""},
        {"artemismanager_libraryfolders.vdf", "libraryfolders/1/apps/17470", "8294039445"},
        {"artemismanager_libraryfolders.vdf", "libraryfolders/3/path", R"(F:\SteamLibrary)"},
        // Root key in another case, a Wine drive path.
        {"bhmodloaderlinux_libraryfolders.vdf", "libraryfolders/0/path", R"(Z:\home\twig\.steam\steam)"},
        // Ids beyond 64 bits stay text.
        {"issue_steamlocate-3_libraryfolders_new_anonymized.vdf", "libraryfolders/contentstatsid", "-9876543210987654321"},
        {"issue_steamlocate-3_libraryfolders_new_anonymized.vdf", "libraryfolders/1/path", R"(D:\SteamLibrary)"},
        // Old layout: numbered keys whose value is the path; spaces as separators.
        {"issue_steamlocate-2_libraryfolders_old.vdf", "LibraryFolders/1", R"(F:\Steam)"},
        {"issue_steamlocate-2_libraryfolders_old.vdf", "libraryfolders/ContentStatsID", "-123456789"},
        {"issue_steamshutdown-35_libraryfolders_old_spaces.vdf", "libraryfolders/2", R"(F:\SteamLibrary)"},
        // A fragment without a root key, indented with spaces.
        {"issue_stratasource-192_libraryfolders_body_fragment.txt", "2/path", R"(E:\SteamLibrary)"},
        {"issue_stratasource-192_libraryfolders_body_fragment.txt", "1/mounted", "1"},
        // Manifests: installdir is not the name; key case differs between files and eras.
        {"steamlocate_appmanifest_4000.acf", "AppState/installdir", "GarrysMod"},
        {"steamlocate_appmanifest_4000.acf", "appstate/name", "Garry's Mod"},
        {"steamlocate_appmanifest_2519830.acf", "AppState/LastUpdated", "1702688752"},
        {"steamlocate_appmanifest_2519830.acf", "AppState/SharedDepots/228985", "228980"},
        {"steamlocate_appmanifest_230410.acf", "AppState/LauncherPath", R"(C:\Program Files (x86)\Steam\steam.exe)"},
        {"steamlocate_appmanifest_230410.acf", "AppState/InstalledDepots/230411/manifest", "1659398175797234554"},
        {"issue_source1games-542_appmanifest_220_legacy.acf", "AppState/appid", "220"},
        {"issue_source1games-542_appmanifest_220_legacy.acf", "AppState/UserConfig/appinstalldir",
         "/home/salamanderrake/.local/share/Steam/SteamApps/(user name)/half-life 2"},
        {"issue_source1games-542_appmanifest_220_legacy.acf", "AppState/MountedDepots", "<block>"},
        {"issue_source1games-542_appmanifest_220_legacy.acf", "AppState/name", "<none>"},
        {"steamlocate_libraryfolder.vdf", "libraryfolder/label", ""},
    };
    for (const auto& c : cases) {
        // Names the file and path in a failure, since the rows share the same assertions.
        SCOPED_TRACE(c.file + " " + c.path);
        auto keys = parse_key_values(read_file(realworld_file("steam/" + c.file)));
        // A failed parse leaves the test function here, before `*keys` is read, so the rows after
        // it do not run.
        ASSERT_THAT(keys, IsOk());
        EXPECT_EQ(at(*keys, c.path), c.expected);
    }

    // The rows above check single paths and would not notice surplus keys. This part pins the
    // whole shape of one file: a single root with exactly four numbered blocks in order.
    auto artemis = parse_key_values(read_file(realworld_file("steam/artemismanager_libraryfolders.vdf")));
    ASSERT_THAT(artemis, IsOk());
    EXPECT_EQ(artemis->size(), 1u);
    // The extra parentheses keep the commas of the initializer list from being taken as separators
    // between macro arguments.
    EXPECT_EQ(child_keys(*artemis, "libraryfolders"), (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST(KeyValues, reads_tokens_escapes_comments_and_blocks) {
    struct Case {
        std::string name;
        std::string text;
        std::string path;
        std::string expected;
    };
    // Raw strings show the text as the reader gets it, while expected values use ordinary C++
    // escapes. In `"D:\\Games\\"` the last two backslashes must be consumed as a pair; otherwise
    // the second would escape the closing quote and swallow the next key, which is why the same
    // text is also probed for `next`.
    const Case cases[] = {
        {"escapes", R"("k" "a\\b\"c\nd\te")", "k", "a\\b\"c\nd\te"},
        {"a value ending in an escaped backslash", R"("path" "D:\\Games\\" "next" "x")", "path", "D:\\Games\\"},
        {"the key after it", R"("path" "D:\\Games\\" "next" "x")", "next", "x"},
        {"an unknown escape keeps its backslash", R"("k" "C:\Games\old")", "k", "C:\\Games\\old"},
        {"bare tokens", "root { key value }", "root/key", "value"},
        {"bare and quoted mixed", "root{\"key\"value}", "root/key", "value"},
        {"no space between tokens", R"("a"{"b""c"})", "a/b", "c"},
        {"comments", "// header\n\"a\" // after a key\n{ // after a brace\n \"b\" \"c\" // end\n}\n", "a/b", "c"},
        {"slashes inside quotes are text", R"("url" "https://example.org//x")", "url", "https://example.org//x"},
        {"windows line ends and a byte order mark", "\xEF\xBB\xBF\"a\"\r\n{\r\n\t\"b\"\t\t\"c\"\r\n}\r\n", "a/b", "c"},
        {"empty block", "\"a\" { } \"b\" \"1\"", "a", "<block>"},
        {"empty text", "\"a\" \"\"", "a", ""},
        {"line break inside quotes", "\"a\" \"one\ntwo\"", "a", "one\ntwo"},
        {"any key case", "\"AppState\" { \"InstallDir\" \"X\" }", "appstate/INSTALLDIR", "X"},
        {"the first of a repeated key", "\"a\" \"1\" \"A\" \"2\"", "a", "1"},
        {"non-ASCII text", "\"path\" \"/home/j\xC3\xBCrgen/Spiele\"", "path", "/home/j\xC3\xBCrgen/Spiele"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto keys = parse_key_values(c.text);
        ASSERT_THAT(keys, IsOk());
        EXPECT_EQ(at(*keys, c.path), c.expected);
    }
    // Having nothing to read is a success with no keys, not an error.
    EXPECT_EQ(parse_key_values("").value().size(), 0u);
    EXPECT_EQ(parse_key_values("  // only a comment").value().size(), 0u);
}

TEST(KeyValues, broken_texts_fail_naming_the_line) {
    // A manifest cut short, as a crash during a Steam update leaves it.
    const std::string manifest = read_file(realworld_file("steam/steamlocate_appmanifest_4000.acf"));
    // The cut falls inside the `AppState` block, so its closing brace is lost. If the marker were
    // not in the file, `find` would give `npos`, the whole manifest would be kept and the first
    // case would fail for lack of an error.
    const std::string cut = manifest.substr(0, manifest.find("\"UserConfig\""));

    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"cut manifest", cut, "line 35: the block 'AppState' opened on line 1 is not closed"},
        {"unclosed block", "\"a\"\n{\n\"b\" \"c\"\n", "line 4: the block 'a' opened on line 1 is not closed"},
        {"unclosed quote", "\"a\"\n\"b\nc", "line 2: a quoted text is not closed"},
        {"a key without value", "\"a\" { \"b\" }", "line 1: the key 'b' has no value"},
        {"a key at the end", "\"a\" \"b\"\n\"c\"", "line 2: the key 'c' has no value"},
        {"a stray brace", "\"a\" \"b\"\n}", "line 2: '}' without a block to close"},
        {"a block without key", "{ \"a\" \"b\" }", "line 1: a block has no key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole message is compared, so a change in wording has to be made here as well.
        EXPECT_THAT(parse_key_values(c.text), FailsWith(c.error));
    }

    std::string deep;
    // One block opens per line, so the line number equals the depth.
    for (int i = 0; i < 100; ++i)
        deep += "\"k\" {\n";
    // Depth 64 is accepted and the 65th block refused. The check has to act while reading: at the
    // end of this text the error would be an unclosed block instead.
    EXPECT_THAT(parse_key_values(deep), FailsWith("line 65: blocks are nested too deeply"));
}

} // namespace
} // namespace vorlen
