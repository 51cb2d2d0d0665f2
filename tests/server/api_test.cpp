/*
 * Tests the API endpoints by passing requests straight to dispatch, without a running server,
 * against an App inside a sandbox folder. A test arranges app state, metadata and files, calls an
 * endpoint through the fixture's helpers, then checks the answer, the app's state, the dialog
 * boxes shown and whether data.json was written. Failures come back in two ways: as a message in
 * place of a response, or as an empty 204 answer together with a box. Two tests walk the endpoint
 * table itself, so a row added there is checked against its declared saving and locking too.
 */
#include "server/api.h"

#include "app/app_fixture.h"
#include "server/server.h"
#include "utils/hash.h"
#include "utils/platform/platform.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>

namespace vorlen::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// The helpers build on each other: call dispatches, failure and response unpack the two kinds of
// answer, and json and expect_empty_answer also check status and content type. The app is a
// member, so GoogleTest's new fixture object for each test brings a new App with it.
class Api : public AppSandbox {
protected:
    // A missing body and an empty one are different requests: nullopt gives "Missing Request
    // body", while "" reaches the parser and fails there. The query is passed on still encoded, so
    // decoding it is part of what the tests cover.
    ApiAnswer call(std::string_view endpoint, std::optional<std::string> body = std::nullopt,
                   std::string query = "") {
        return dispatch(app, endpoint, ApiRequest{.query = std::move(query), .body = std::move(body)});
    }
    // The failure message, or a note saying that the endpoint answered instead.
    std::string failure(std::string_view endpoint, std::optional<std::string> body = std::nullopt) {
        // An endpoint that answers where a failure was expected yields its body in the returned
        // text, so the comparison in the test fails and shows what came back.
        auto answer = call(endpoint, std::move(body));
        if (auto* message = std::get_if<std::string>(&answer))
            return *message;
        return "(answered " + std::get<ApiResponse>(answer).body + ")";
    }
    // ADD_FAILURE does not end the test, so a default ApiResponse is returned and the callers' own
    // checks carry on. Call this only where an answer is expected; for an expected message use
    // failure.
    ApiResponse response(std::string_view endpoint, std::optional<std::string> body = std::nullopt,
                         std::string query = "") {
        auto answer = call(endpoint, std::move(body), std::move(query));
        if (auto* message = std::get_if<std::string>(&answer)) {
            ADD_FAILURE() << endpoint << " failed: " << *message;
            return {};
        }
        return std::get<ApiResponse>(answer);
    }
    // The JSON body of a 200 answer.
    std::string json(std::string_view endpoint, std::optional<std::string> body = std::nullopt,
                     std::string query = "") {
        ApiResponse answer = response(endpoint, std::move(body), std::move(query));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.content_type, "application/json");
        return answer.body;
    }
    // A 204 does not prove success, since endpoints that report in a dialog box give the same
    // empty answer. Callers that care must look at box_texts or at the state as well.
    void expect_empty_answer(std::string_view endpoint) {
        ApiResponse answer = response(endpoint);
        EXPECT_EQ(answer.status, 204) << endpoint;
        EXPECT_EQ(answer.content_type, "") << endpoint;
        EXPECT_EQ(answer.body, "") << endpoint;
    }

    // Changes only the state in memory: it neither creates the folder nor saves, so tests can set
    // up an install path that doesn't exist. The whole record is replaced, which drops mods added
    // earlier. The loader record claims version 5.4.4, enabled, whatever is on disk.
    void set_up_game(const fs::path& install) {
        SetupGame game;
        game.game.id = "Desperados3";
        game.game.name = "Desperados III";
        game.install_path = install.string();
        game.bep_in_ex = BepInExInfo{.version = Version(5, 4, 4), .enabled = true, .hash = "abc"};
        app.state.games["Desperados3"] = game;
        app.state.selected_game = "Desperados3";
    }
    // Starts from empty metadata, so mods and an appid have to be added after this call, not
    // before it. The generation is raised whenever the metadata is replaced, here and in the
    // metadata view test; keep the two together.
    void load_metadata_with_game(const std::string& name = "Desperados III") {
        app.metadata = Metadata{};
        ++app.metadata_generation;
        app.metadata->version = Version(0, 1, 0);
        app.metadata->games["Desperados3"] = Game{.id = "Desperados3", .name = name, .appid = {}, .recommended_mods = {}};
    }

    App app = make_app();
};

// Names match exactly, including case and a trailing slash. "open" and "install_mod" fail because
// those rows are prefixes ending in a slash, and "api/state" fails because dispatch expects the
// path without the leading "api/".
TEST_F(Api, unknown_endpoints_fail_with_their_path) {
    for (std::string path : {"", "STATE", "state/", "states", "open", "install_mod", "api/state"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(failure(path), "Invalid API endpoint: " + path);
    }
}

TEST_F(Api, state_view_lists_its_members_in_order) {
    // A minisign public key, whatever key the build carries.
    ScopedEnv key("VORLEN_UPDATE_PUBLIC_KEY", "RWSqaEYY6FiQ3/aZdyInNRIQZukSdhyuZSpr9GZjn8MNHgOmzSUI5Hf1");
    EXPECT_EQ(json("state"),
              R"({"version":"0.1.0","selected_game":null,"games":{},"os":"linux","can_verify_updates":true})");
    // A selected game that isn't among the configured games is passed on as it stands, not turned
    // into null. The shown messages are saved in data.json but are not part of this view.
    app.state.selected_game = "Gone";
    app.state.shown_messages.insert("hidden");
    EXPECT_EQ(json("state"),
              R"({"version":"0.1.0","selected_game":"Gone","games":{},"os":"linux","can_verify_updates":true})");
    // This second ScopedEnv hides the first until the end of the scope, and a text that is no key
    // must turn the flag off without making the endpoint fail.
    ScopedEnv broken("VORLEN_UPDATE_PUBLIC_KEY", "not a key");
    EXPECT_EQ(Json::parse(json("state"))["can_verify_updates"], false);
}

TEST_F(Api, metadata_view_is_null_without_metadata_and_flags_newer_releases) {
    EXPECT_EQ(json("metadata"), "null");
    // The versions are compared with the program's own, 0.1.0, by semantic versioning. A
    // prerelease ranks below its release, so 0.1.0-beta is no update, but 1.0.0-rc.1 is still
    // above 0.1.0. Build data doesn't count, so 0.1.0+build is equal and gives false.
    struct Case {
        const char* version;
        bool update;
    } cases[] = {{"0.1.0", false}, {"0.1.1", true}, {"0.2.0", true}, {"0.1.0-beta", false},
                 {"0.1.0+build", false}, {"1.0.0-rc.1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        app.metadata = Metadata{};
        ++app.metadata_generation;
        app.metadata->version = Version::parse(c.version).value();
        auto view = Json::parse(json("metadata"));
        // Json::parse keeps the member order here, so collecting the keys checks the order as well
        // as the names. A member added to the view has to be added to this list in its place.
        std::vector<std::string> keys;
        for (const auto& [key, value] : view.items())
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"version", "update", "games", "game_mods", "mods",
                                                  "fetched", "fresh"}));
        EXPECT_EQ(view["version"], c.version);
        EXPECT_EQ(view["update"], c.update);
    }
}

TEST_F(Api, get_config_answers_the_record_in_order) {
    // The answer is compared as text because the order of the members is part of what is checked.
    // Only two settings are changed, so the other three show their defaults.
    app.config.port = 8080;
    app.config.dark_mode = DarkMode::Light;
    EXPECT_EQ(json("get_config"),
              R"({"dark_mode":"light","show_dev_mods":false,"port":8080,"check_for_updates":true,"open_ui":"chromium"})");
}

// A member left out of the body goes back to its default and does not keep its old value: port
// falls from 9 to 0 and open_ui from none to chromium. A client must therefore send the complete
// record. Unknown members such as "colour" are ignored, whatever they hold.
TEST_F(Api, set_config_replaces_all_members_and_saves_only_the_config) {
    app.config.port = 9;
    app.config.open_ui = UiMode::None;
    EXPECT_EQ(json("set_config", R"({"dark_mode":"dark","colour":[1,{"x":null}]})"), "true");
    EXPECT_EQ(write_config(app.config),
              R"({"dark_mode":"dark","show_dev_mods":false,"port":0,"check_for_updates":true,"open_ui":"chromium"})");
    EXPECT_EQ(read_file(config_file()), write_config(app.config));

    EXPECT_EQ(json("set_config", "{}"), "true");
    EXPECT_EQ(read_file(config_file()),
              R"({"dark_mode":"system","show_dev_mods":false,"port":0,"check_for_updates":true,"open_ui":"chromium"})");
    EXPECT_FALSE(fs::exists(data_file()));
}

TEST_F(Api, set_config_refuses_bad_bodies_and_keeps_the_config) {
    app.config.port = 77;
    EXPECT_EQ(failure("set_config"), "Missing Request body");
    // The cases are an empty body, a port one above the 16-bit maximum of 65535, a UI mode in the
    // wrong case, a repeated key, an array in place of an object, and a second value after the
    // first. Each has to be refused before anything is assigned, which the unchanged port of 77
    // confirms.
    for (std::string body : {"", R"({"port":65536})", R"({"open_ui":"Browser"})", R"({"port":1,"port":2})",
                             "[]", R"({} {})"}) {
        SCOPED_TRACE(body);
        EXPECT_THAT(failure("set_config", body), StartsWith("Failed to parse request body: "));
    }
    EXPECT_EQ(app.config.port, 77);
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(Api, string_bodies_are_read_strictly) {
    EXPECT_EQ(failure("add_game"), "Missing Request body");
    EXPECT_EQ(failure("update_install_path"), "Missing Request body");
    // The body must be exactly one JSON string. Among the refused ones are a number, an array
    // holding a string, two strings in a row and null, so none of these is converted or cut short
    // to get a path.
    for (std::string body : {"", "   ", "42", R"(["x"])", R"("a" "b")", R"("unterminated)", "null"}) {
        SCOPED_TRACE(body);
        EXPECT_THAT(failure("add_game", body), StartsWith("Failed to parse request body: "));
        EXPECT_THAT(failure("update_install_path", body), StartsWith("Failed to parse request body: "));
    }
}

TEST_F(Api, add_game_checks_in_order) {
    const fs::path file = dir() / "a file";
    write_file(file, "x");
    fs::create_directories(dir() / "a folder");
    const std::string missing = R"(")" + (dir() / "missing").string() + R"(")";
    const std::string existing = R"(")" + (dir() / "a folder").string() + R"(")";

    // The calls pin down the order of the checks. No metadata is loaded yet, so getting the path
    // message first shows that the path is checked before the metadata. An existing file is
    // refused like a missing path, because an install path has to be a folder.
    EXPECT_EQ(failure("add_game", missing), "Path is invalid or doesn't exist");
    EXPECT_EQ(failure("add_game", R"(")" + file.string() + R"(")"), "Path is invalid or doesn't exist");
    EXPECT_EQ(failure("add_game", existing), "No metadata loaded. Can not add new game.");
    // Metadata that is loaded but empty gives a different message from no metadata at all, since
    // now the game itself is what can't be found.
    app.metadata = Metadata{};
    EXPECT_EQ(failure("add_game", existing), "No metadata for the game Desperados3 loaded.");
    // With a missing path and no metadata, the answer is still "already configured", so that check
    // comes before both others.
    set_up_game(dir().path());
    app.metadata.reset();
    EXPECT_EQ(failure("add_game", missing), "Desperados III is already configured");
    EXPECT_FALSE(fs::exists(data_file()));
}

TEST_F(Api, add_game_stores_the_path_absolute_selects_and_saves) {
    // A backslash is an ordinary character in a Linux file name, so it shows the name is untouched.
    const fs::path install = dir() / "Games\\D3 ";
    fs::create_directories(install);
    write_file(install / "Desperados III.exe", "game");
    load_metadata_with_game();
    // The sent path ends in "/./x/../", and the folder x does not exist, so Linux would not
    // resolve it as written. It is accepted and stored as the plain install path, which means it
    // is normalised before its existence is checked. The space at the end of the folder name must
    // survive this, while the whitespace around the JSON string is skipped.
    const std::string body = Json((install / "." / "x" / ".." / "").string()).dump();
    EXPECT_EQ(json("add_game", " \n" + body + "\t"), "true");

    EXPECT_EQ(app.state.selected_game, "Desperados3");
    const SetupGame& game = app.state.games.at("Desperados3");
    EXPECT_EQ(game.install_path, install.string());
    EXPECT_EQ(game.game.name, "Desperados III");
    EXPECT_TRUE(game.mods.empty());
    EXPECT_FALSE(game.bep_in_ex);
    auto stored = Json::parse(read_file(data_file()));
    EXPECT_EQ(stored["selected_game"], "Desperados3");
    EXPECT_EQ(stored["games"]["Desperados3"]["install_path"], install.string());
}

// Whether the game is configured is checked before the path, so the same missing folder gives two
// different messages before and after set_up_game. The old folder is never created: moving away
// from a folder that is gone has to work.
TEST_F(Api, update_install_path_checks_then_detects_in_the_new_folder) {
    const std::string missing = Json((dir() / "missing").string()).dump();
    EXPECT_EQ(failure("update_install_path", missing), "Desperados III is not yet configured");
    set_up_game(dir() / "old");
    EXPECT_EQ(failure("update_install_path", missing), "Path is invalid or doesn't exist");
    EXPECT_FALSE(fs::exists(data_file()));

    fs::create_directories(dir() / "new");
    write_file(dir() / "new" / "Desperados III.exe", "game");
    EXPECT_EQ(json("update_install_path", Json((dir() / "new").string()).dump()), "true");
    EXPECT_EQ(app.state.games.at("Desperados3").install_path, (dir() / "new").string());
    // The new folder holds no loader, so the old folder's record goes.
    EXPECT_FALSE(app.state.games.at("Desperados3").bep_in_ex);
    EXPECT_EQ(Json::parse(read_file(data_file()))["games"]["Desperados3"]["install_path"],
              (dir() / "new").string());
}

TEST_F(Api, a_path_holding_a_nul_does_not_exist) {
    // The OS would read only the part before the NUL: the game folder itself, where an uninstall
    // would then remove "<game>\0x/BepInEx" as the whole game folder.
    const fs::path install = dir() / "game";
    fs::create_directories(install);
    const std::string body = R"(")" + install.string() + R"(\u0000x")";
    // With metadata loaded and the folder present, nothing but the NUL is left to refuse. The same
    // body is then sent to the other endpoint that stores an install path, which must keep the old
    // one.
    load_metadata_with_game();
    EXPECT_EQ(failure("add_game", body), "Path is invalid or doesn't exist");
    set_up_game(install);
    EXPECT_EQ(failure("update_install_path", body), "Path is invalid or doesn't exist");
    EXPECT_EQ(app.state.games.at("Desperados3").install_path, install.string());
    EXPECT_FALSE(fs::exists(data_file()));
}

TEST_F(Api, reading_endpoints_never_save) {
    for (auto endpoint : {"state", "metadata", "get_config", "find_game_directory"}) {
        SCOPED_TRACE(endpoint);
        response(endpoint);
    }
    // With no game set up, opening the game folder gives an empty answer and shows no box. The
    // dialog check at the end covers this call as well as the views above.
    expect_empty_answer("open/game");
    EXPECT_FALSE(fs::exists(data_file()));
    EXPECT_TRUE(dialogs().empty());
}

// The save rule, row by row: without a game set up, and without a body, every row that saves
// unless refused does refuse, so only the rows that always save write data.json.
TEST_F(Api, each_row_saves_per_its_rule) {
    for (const Endpoint& row : endpoints()) {
        if (row.name == "shutdown")
            continue; // would stop every later test's server; it has its own test
        // A prefix row needs something after its slash to name a mod, folder or profile, so "Foo"
        // is appended; an exact row is called by its name alone.
        const std::string endpoint = std::string(row.name) + (row.match == Match::Prefix ? "Foo" : "");
        SCOPED_TRACE(endpoint);
        // Removed for each row, as the file written by an earlier row that always saves would
        // otherwise be taken for this row's.
        fs::remove(data_file());
        // The empty table holds no prepared answers, and asked() must stay empty too: a row may
        // not ask for confirmation before it has found out that there is nothing to act on.
        AnswerTable answers;
        (void)dispatch(app, endpoint, ApiRequest{}, answers);
        EXPECT_EQ(fs::exists(data_file()), row.saves == Saves::Always);
        EXPECT_TRUE(answers.asked().empty());
    }
}

// What the server calls for each row is there: the handler with the lock held, or the one without.
TEST_F(Api, each_row_has_the_handler_its_lock_calls_for) {
    for (const Endpoint& row : endpoints()) {
        SCOPED_TRACE(row.name);
        // Only the handler that fits the row's lock is required, so a row with the wrong one
        // filled in fails here and not as a null call at run time.
        EXPECT_TRUE(row.lock == Lock::Held ? row.handler != nullptr : row.without_lock != nullptr);
        // Work without the lock saves nothing and waits for nothing.
        if (row.lock == Lock::NotHeld) {
            EXPECT_EQ(row.saves, Saves::Never);
            EXPECT_EQ(row.wants, Wants::Nothing);
        }
    }
    // A failure message starting with "Invalid API endpoint" means dispatch doesn't serve the
    // name. That holds for the first three names, while mod_loader_log can be called through
    // dispatch like the rows used in the other tests.
    for (std::string_view name : {"progress", "cancel", "refresh_metadata", "mod_loader_log"})
        EXPECT_EQ(failure(name).starts_with("Invalid API endpoint") , name != "mod_loader_log") << name;
}

// A zip of stored (uncompressed) entries, enough for an install from the download cache.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The CRC-32 that zip uses, one bit at a time. 0u - (crc & 1u) is all ones when the low bit is
    // set and zero otherwise, so the polynomial is applied without a branch. The cast to unsigned
    // char matters: a negative char such as 0x80 would be sign-extended and change the upper 24
    // bits too. The text "123456789" gives 0xCBF43926.
    auto crc32 = [](const std::string& bytes) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (char ch : bytes) {
            crc ^= static_cast<unsigned char>(ch);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    // Appends the low size bytes of value, lowest first, as zip's little-endian fields need:
    // 0x04034b50 with size 4 becomes the bytes 50 4b 03 04, which begin with "PK". Higher bytes
    // are dropped silently, so entries have to stay small enough for their fields.
    auto put = [](std::string& out, std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFFu);
    };
    std::string local, central;
    for (const auto& [name, bytes] : entries) {
        const std::uint32_t crc = crc32(bytes);
        // Has to be read before this entry's local header is appended, because the central
        // directory points to where that header starts. With a first entry "Foo.dll" of 9 bytes,
        // its offset is 0 and the next entry's is 30 + 7 + 9 = 46.
        const std::size_t offset = local.size();
        // The local and the central header share most of their fields in the same order, so one
        // pass writes both and the fields found only in the central one are put in between. The
        // order of the puts is the file format; moving one breaks the archive.
        for (std::string* header : {&local, &central}) {
            const bool is_central = header == &central;
            put(*header, is_central ? 0x02014b50u : 0x04034b50u, 4);
            if (is_central)
                put(*header, 20, 2); // made by
            put(*header, 20, 2);     // needed
            put(*header, 0, 2);      // flags
            put(*header, 0, 2);      // stored
            put(*header, 0, 4);      // time and date
            put(*header, crc, 4);
            // Written twice, as the compressed and the uncompressed size, which are equal for
            // stored entries.
            put(*header, bytes.size(), 4);
            put(*header, bytes.size(), 4);
            put(*header, name.size(), 2);
            put(*header, 0, 2); // extra
            if (is_central) {
                put(*header, 0, 2); // comment
                put(*header, 0, 2); // disk
                put(*header, 0, 2); // internal attributes
                put(*header, 0, 4); // external attributes
                put(*header, offset, 4);
            }
            *header += name;
        }
        // The contents follow only the local header and its name; the central directory holds no
        // file data.
        local += bytes;
    }
    std::string zip = local + central;
    put(zip, 0x06054b50u, 4);
    put(zip, 0, 4);
    put(zip, entries.size(), 2);
    put(zip, entries.size(), 2);
    // The end record gives the size of the central directory and then its offset. The offset
    // equals local.size() because zip is the local part followed directly by the central one.
    put(zip, central.size(), 4);
    put(zip, local.size(), 4);
    put(zip, 0, 2);
    return zip;
}

// The save rule once more, where each saving row succeeds: it answers as done, shows no box,
// writes data.json, and leaves no journal behind (its change was committed after the save).
TEST_F(Api, each_saving_row_saves_when_it_succeeds) {
    const fs::path game = dir() / "game";
    const fs::path plugins = game / "BepInEx" / "plugins";
    // Puts a zip under the cache name for this game, mod and version, and returns a Mod that
    // matches it. The download address points at the local machine, so an install depends on
    // finding the cached file; a changed cache name shows up as a failing row.
    auto cache_mod = [&](const std::string& version) {
        write_file(dir() / "cache" / "vorlen" / "cache" / ("Desperados3_Foo_" + version + ".zip"),
                   stored_zip({{"Foo.dll", "Foo " + version}}));
        return Mod{.id = "Foo", .name = "Foo", .download = "https://127.0.0.1:9/Foo.zip",
                   .version = Version::parse(version).value()};
    };
    auto with_game = [&] {
        fs::create_directories(game / "BepInEx" / "core");
        write_file(game / "Desperados III.exe", "the game");
        set_up_game(game);
    };
    // Builds an installed mod that is consistent on disk, in the state and in the cache. m
    // describes the release on offer and version the one installed, so they can be set apart. The
    // installed files list the folder, with its trailing slash, as well as the file inside.
    auto with_mod = [&] {
        with_game();
        fs::create_directories(plugins / "Foo");
        write_file(plugins / "Foo" / "Foo.dll", "Foo 1.0.0");
        app.state.games["Desperados3"].mods["Foo"] =
            InstalledMod{.m = cache_mod("1.0.0"), .version = Version(1, 0, 0), .enabled = true,
                         .installed_files = std::vector<std::string>{"BepInEx/plugins/Foo/", "BepInEx/plugins/Foo/Foo.dll"}};
    };
    // arrange runs after the app has been made anew, and check runs after the common checks. The
    // answers belong to the case because dispatch uses them up, and what is left over is counted.
    struct Case {
        std::function<void()> arrange;
        std::optional<std::string> body;
        AnswerTable answers;
        std::function<void()> check;
    };
    // Keyed by the exact name in the endpoint table, including the trailing slash of prefix rows,
    // since the loop below looks the cases up by row.name.
    std::map<std::string, Case> cases;
    cases["add_game"] = {[&] {
                             write_file(game / "Desperados III.exe", "the game");
                             load_metadata_with_game();
                         },
                         Json(game.string()).dump(), {},
                         [&] { EXPECT_EQ(app.state.games.at("Desperados3").install_path, game.string()); }};
    cases["update_install_path"] = {[&] {
                                        with_game();
                                        write_file(dir() / "moved" / "Desperados III.exe", "the game");
                                    },
                                    Json((dir() / "moved").string()).dump(), {},
                                    [&] {
                                        EXPECT_EQ(app.state.games.at("Desperados3").install_path,
                                                  (dir() / "moved").string());
                                    }};
    // Removing the loader asks "Are you sure?", and the prepared answer is yes. Without an entry
    // for that question the row could not be confirmed.
    cases["toggle_modloader_installed"] = {with_game, std::nullopt, AnswerTable{{"Are you sure?", true}}, [&] {
                                               EXPECT_FALSE(app.state.games.at("Desperados3").bep_in_ex);
                                               EXPECT_FALSE(fs::exists(game / "BepInEx"));
                                           }};
    // with_game creates neither of the loader's two files in the game folder although its record
    // says enabled, so they are written here. Disabling must not lose the DLL: the check finds it,
    // contents intact, inside the BepInEx folder.
    cases["toggle_modloader_enabled"] = {[&] {
                                             with_game();
                                             write_file(game / "doorstop_config.ini", "doorstop");
                                             write_file(game / "winhttp.dll", "winhttp");
                                         },
                                         std::nullopt, {}, [&] {
                                             EXPECT_FALSE(app.state.games.at("Desperados3").bep_in_ex->enabled);
                                             EXPECT_EQ(read_file(game / "BepInEx" / "winhttp.dll"), "winhttp");
                                         }};
    cases["install_mod/"] = {[&] {
                                 with_game();
                                 load_metadata_with_game();
                                 app.metadata->mods["Foo"] = cache_mod("1.0.0");
                             },
                             std::nullopt, {}, [&] {
                                 EXPECT_EQ(read_file(plugins / "Foo" / "Foo.dll"), "Foo 1.0.0");
                                 EXPECT_TRUE(app.state.games.at("Desperados3").mods.contains("Foo"));
                             }};
    cases["remove_mod/"] = {with_mod, std::nullopt, {}, [&] {
                                EXPECT_FALSE(fs::exists(plugins / "Foo"));
                                EXPECT_FALSE(app.state.games.at("Desperados3").mods.contains("Foo"));
                            }};
    // Only the offered release is raised to 1.1.0; the installed version stays at 1.0.0, and that
    // difference is what there is to update. The check wants both the new file contents and the
    // new version in the record.
    cases["update_mod/"] = {[&] {
                                with_mod();
                                app.state.games["Desperados3"].mods["Foo"].m = cache_mod("1.1.0");
                            },
                            std::nullopt, {}, [&] {
                                EXPECT_EQ(read_file(plugins / "Foo" / "Foo.dll"), "Foo 1.1.0");
                                EXPECT_EQ(app.state.games.at("Desperados3").mods.at("Foo").version, Version(1, 1, 0));
                            }};
    cases["toggle_mod_enabled"] = {with_mod, Json("Foo").dump(), {}, [&] {
                                       EXPECT_FALSE(fs::exists(plugins / "Foo" / "Foo.dll"));
                                       EXPECT_FALSE(app.state.games.at("Desperados3").mods.at("Foo").enabled);
                                   }};
    // The active profile lists Foo just as with_mod installed it, and the target profile lists
    // nothing, so the switch has to remove the mod. The profiles are kept in their own file beside
    // data.json, and the new active name must be written there as well.
    cases["switch_profile"] = {[&] {
                                   with_mod();
                                   write_file(data_file().parent_path() / "profiles.json",
                                              R"({"Desperados3":{"active":"Default","profiles":[)"
                                              R"({"name":"Default","mods":[{"id":"Foo","version":"1.0.0","enabled":true}]},)"
                                              R"({"name":"Empty","mods":[]}]}})");
                               },
                               Json("Empty").dump(), {}, [&] {
                                   EXPECT_FALSE(fs::exists(plugins / "Foo"));
                                   EXPECT_FALSE(app.state.games.at("Desperados3").mods.contains("Foo"));
                                   EXPECT_THAT(read_file(data_file().parent_path() / "profiles.json"),
                                               ::testing::HasSubstr(R"("active":"Empty")"));
                               }};
    cases["repair_mod/"] = {[&] {
                                with_mod();
                                InstalledMod& mod = app.state.games["Desperados3"].mods["Foo"];
                                // 9 is the length of "Foo 1.0.0", stored next to its hash. The
                                // file is then overwritten with the six bytes of "broken", so it
                                // differs from the record in both size and hash, and the cached
                                // 1.0.0 zip is what can restore it.
                                mod.file_sums = FileSums{{"BepInEx/plugins/Foo/Foo.dll", {9, hash_bytes("Foo 1.0.0")}}};
                                write_file(plugins / "Foo" / "Foo.dll", "broken");
                            },
                            std::nullopt, {}, [&] { EXPECT_EQ(read_file(plugins / "Foo" / "Foo.dll"), "Foo 1.0.0"); }};
    // The history entry is made by really removing the mod through dispatch, not by writing a
    // history file, so this row covers the way back from an actual change.
    cases["undo"] = {[&] {
                         with_mod();
                         (void)dispatch(app, "remove_mod/Foo", ApiRequest{});
                         // Inside a lambda an ASSERT returns only from the lambda, which must
                         // return void for it to compile. The failure is recorded, but the loop
                         // still goes on to dispatch the undo.
                         ASSERT_FALSE(fs::exists(plugins / "Foo"));
                     },
                     std::nullopt, {}, [&] {
                         EXPECT_EQ(read_file(plugins / "Foo" / "Foo.dll"), "Foo 1.0.0");
                         EXPECT_TRUE(app.state.games.at("Desperados3").mods.contains("Foo"));
                     }};
    // The table drives the loop, not the map, so a new saving row fails until it gets a case. That
    // ASSERT ends the whole test, leaving the rows after it unchecked.
    for (const Endpoint& row : endpoints()) {
        if (row.saves == Saves::Never)
            continue;
        SCOPED_TRACE(row.name);
        auto found = cases.find(std::string(row.name));
        ASSERT_NE(found, cases.end()) << "a saving row without a case here";
        Case& c = found->second;
        // Every row starts from nothing: folders, data.json and the log of dialogs, which would
        // otherwise still hold earlier boxes. The app has to be replaced before arrange, because
        // arrange fills its state and metadata.
        fs::remove_all(game);
        fs::remove_all(dir() / "moved");
        fs::remove(data_file());
        fs::remove(dir() / "dialogs.jsonl");
        app = make_app();
        c.arrange();
        const std::string endpoint = std::string(row.name) + (row.match == Match::Prefix ? "Foo" : "");
        auto answer = dispatch(app, endpoint, ApiRequest{.query = {}, .body = c.body}, c.answers);
        if (auto* response = std::get_if<ApiResponse>(&answer)) {
            // A refusal shown in a box is also a 204, so for empty answers the outcome is needed
            // to tell that the work was done. Rows that answer with a body, such as add_game with
            // "true", have no outcome checked here.
            if (response->status == 204) {
                EXPECT_EQ(response->outcome, Outcome::Done);
            }
        } else {
            ADD_FAILURE() << std::get<std::string>(answer);
        }
        EXPECT_EQ(box_texts(), std::vector<std::string>{});
        // Nothing left over means that the confirmation a case prepared was really asked for. For
        // the cases with an empty table this holds anyway.
        EXPECT_EQ(c.answers.unused(), 0u);
        EXPECT_TRUE(fs::exists(data_file()));
        EXPECT_FALSE(fs::exists(app.journal_file()));
        c.check();
    }
}

// These two rows save even when there is nothing to toggle, so the file appears with the empty
// state. Removing it between the two shows that the second one writes it as well.
TEST_F(Api, toggles_without_a_selected_game_do_nothing_but_save) {
    for (auto endpoint : {"toggle_modloader_installed", "toggle_modloader_enabled"}) {
        SCOPED_TRACE(endpoint);
        fs::remove(data_file());
        expect_empty_answer(endpoint);
        EXPECT_EQ(read_file(data_file()), R"({"selected_game":null,"games":{},"shown_messages":[]})");
    }
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(Api, inside_the_game_endpoints_without_a_game) {
    EXPECT_EQ(json("plugin_configs"), "[]");
    EXPECT_EQ(json("mod_loader_log"), R"({"file":null,"lines":[]})");
    // Uses call directly because failure has no parameter for a query. An invalid line count is
    // refused even with no game, where the same endpoint without a query gives an empty log.
    auto bad_count = call("mod_loader_log", std::nullopt, "lines=x");
    ASSERT_TRUE(std::holds_alternative<std::string>(bad_count));
    EXPECT_EQ(std::get<std::string>(bad_count), "Invalid number of lines: 'x' (0 to 100000)");
    EXPECT_EQ(failure("set_plugin_config", R"({"file":"a.cfg","section":"S","key":"k","value":"v"})"),
              "No game set up or selected");
    // The same request with a number as value gets the parse message, not the one about the
    // missing game, so the body is checked first. The "hash" member may be left out, but when
    // present it must be a string.
    EXPECT_EQ(failure("set_plugin_config", R"({"file":"a.cfg","section":"S","key":"k","value":1})"),
              "Failed to parse request body: expected an object with the strings \"file\", "
              "\"section\", \"key\" and \"value\"");
    EXPECT_EQ(failure("set_plugin_config", R"({"file":"a.cfg","section":"S","key":"k","value":"v","hash":2})"),
              "Failed to parse request body: \"hash\" must be a string");
    ApiResponse text = response("troubleshooting");
    EXPECT_EQ(text.content_type, "text/plain; charset=utf-8");
    EXPECT_THAT(text.body, ::testing::EndsWith("\nGame: none set up\n"));
    // A missing body is reported in a box here and not as a failure message, unlike in add_game or
    // update_install_path, and nothing is saved.
    expect_empty_answer("toggle_mod_enabled");
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Missing Request body"});
    EXPECT_FALSE(fs::exists(data_file()));
}

// Reading the profiles without a game gives an empty view, while changing them fails. Malformed
// bodies and a damaged profile code get their own messages although no game is set up, so input is
// checked before the game is looked for.
TEST_F(Api, profile_endpoints_without_a_game_answer_and_write_nothing) {
    EXPECT_EQ(json("profiles"), R"({"active":null,"profiles":[]})");
    EXPECT_EQ(failure("save_profile", R"("Work")"), "No game set up or selected");
    EXPECT_EQ(failure("save_profile", "{}"), "Failed to parse request body: expected a JSON string, found object");
    EXPECT_EQ(failure("rename_profile", R"({"from":"a"})"),
              "Failed to parse request body: expected an object with the strings \"from\" and \"to\"");
    EXPECT_EQ(failure("import_profile", R"({"name":"a","code":"vorlen1:eJw"})"),
              "Invalid profile code: its compressed data is damaged");
    EXPECT_EQ(failure("export_profile/Default"), "No game set up or selected");
    EXPECT_FALSE(fs::exists(data_file().parent_path() / "profiles.json"));
}

TEST_F(Api, verify_repair_and_undo_without_a_game) {
    EXPECT_EQ(json("verify_all"), "{}");
    EXPECT_EQ(json("history"), "[]");
    EXPECT_EQ(json("history_sizes"), R"({"entries":0,"bytes":0,"max_entries":20,"max_bytes":2147483648})");
    // Verifying one mod fails with a message, but repairing and undoing report the same text in a
    // box with an empty answer. A client has to handle both ways for one and the same cause.
    EXPECT_EQ(failure("verify_mod/Foo"), "No game set up or selected");
    expect_empty_answer("repair_mod/Foo");
    expect_empty_answer("undo");
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"No game set up or selected", "No game set up or selected"}));
    EXPECT_FALSE(fs::exists(data_file()));
}

// Steam's launch option: the view's members in order, and the setting refused with a box while no
// Steam user can be found (the sandbox's home has no Steam), or with no game at all.
TEST_F(Api, launch_option_view_and_refusals) {
    // The raw strings need a delimiter of their own, because the text "(not under Proton)" is
    // followed by a quote and that pair would end a plain raw string.
    EXPECT_EQ(json("launch_option"),
              R"j({"supported":false,"proton":false,"proton_text":"native (not under Proton)","override":null,)j"
              R"j("launch_options":null,"local_config":null,"steam_running":false,"problem":null})j");
    expect_empty_answer("set_launch_option");
    EXPECT_TRUE(box_texts().empty());

    set_up_game(dir().path());
    app.state.games["Desperados3"].game.appid = "610370";
    const std::string view = json("launch_option");
    // Where the platform isn't Linux, a game that is set up still counts as unsupported, and the
    // setting is refused with a different text. The rest of the test expects the Linux answers,
    // hence the early return.
    if (platform::os_name() != "linux") {
        EXPECT_THAT(view, StartsWith(R"j({"supported":false,)j"));
        expect_empty_answer("set_launch_option");
        EXPECT_EQ(box_texts(), std::vector<std::string>{
            "Steam's launch options are set by vorlen only on Linux, for a game Steam runs under Proton"});
        return;
    }
    EXPECT_EQ(view, R"j({"supported":true,"proton":false,"proton_text":"native (not under Proton)","override":null,)j"
                    R"j("launch_options":null,"local_config":null,"steam_running":false,)j"
                    R"j("problem":"Steam's list of users (config/loginusers.vdf) was not found"})j");
    expect_empty_answer("set_launch_option");
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Steam's list of users (config/loginusers.vdf) was not found"});
    EXPECT_FALSE(fs::exists(data_file()));
}

TEST_F(Api, mod_endpoints_report_in_boxes_and_save_per_table) {
    expect_empty_answer("remove_mod/Foo");
    expect_empty_answer("update_mod/Foo");
    expect_empty_answer("install_mod/");
    load_metadata_with_game();
    // Foo is now known but there is still no game. The box changes from "No mod with id ''" to the
    // missing game, so install_mod looks up the mod before the game.
    app.metadata->mods["Foo"] = Mod{.id = "Foo"};
    expect_empty_answer("install_mod/Foo");
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"No game set up or selected", "No game set up or selected",
                                                     "No mod with id '' found", "No game set up or selected"}));
    EXPECT_FALSE(fs::exists(data_file()));

    set_up_game(dir().path());
    expect_empty_answer("remove_mod/Foo");
    // The boxes add up over the whole test: four from before and one from this call. With a game
    // selected, removing an unknown mod shows a box and still saves, whereas without a game
    // nothing was written.
    EXPECT_EQ(box_texts().size(), 5u);
    EXPECT_TRUE(fs::exists(data_file()));
    fs::remove(data_file());
    expect_empty_answer("update_mod/Foo");
    EXPECT_EQ(box_texts().size(), 6u);
    EXPECT_TRUE(fs::exists(data_file()));
}

TEST_F(Api, open_maps_names_below_the_install_folder) {
    write_file(dir() / "game" / "Desperados III.exe", "x");
    set_up_game(dir() / "game");
    // Folder names are matched with their case, so "Game" is unknown although "game" exists.
    // "configs" and "mods" are names of the API and stand for BepInEx/config and BepInEx/plugins
    // below the install path.
    expect_empty_answer("open/Game");
    expect_empty_answer("open/configs");
    expect_empty_answer("open/mods");
    auto texts = box_texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Unknown directory: Game");
    EXPECT_EQ(texts[1], "'" + (dir() / "game" / "BepInEx" / "config").string() +
                            "' doesn't exist. You might have to start the game once to generate it.");
    EXPECT_EQ(texts[2], "'" + (dir() / "game" / "BepInEx" / "plugins").string() +
                            "' doesn't exist. You might have to start the game once to generate it.");
    EXPECT_FALSE(fs::exists(data_file()));
}

TEST_F(Api, browse_directory_opens_the_chooser_at_the_decoded_path) {
    answer_all("cancel");
    // The first path parameter wins and x is ignored. Decoding turns %3A into a colon, %5C into a
    // backslash and + into a space, so D%3A%5CGames+1 becomes "D:\Games 1". Cancelling the chooser
    // gives null.
    EXPECT_EQ(json("browse_directory", std::nullopt, "x=1&path=D%3A%5CGames+1&path=other"), "null");
    answer_all((dir() / "chosen").string());
    EXPECT_EQ(json("browse_directory"), Json((dir() / "chosen").string()).dump());
    // A path that decodes to one with a NUL gives null without opening the chooser, which is why
    // three calls leave only two dialogs below.
    EXPECT_EQ(json("browse_directory", std::nullopt, "path=a%00b"), "null");

    auto shown = dialogs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]["kind"], "folder");
    EXPECT_EQ(shown[0]["title"], "Browse directory");
    EXPECT_EQ(shown[0]["default_path"], "D:\\Games 1");
    EXPECT_EQ(shown[1]["default_path"], "");
}

TEST_F(Api, find_game_directory_looks_in_the_default_steam_library) {
    EXPECT_EQ(json("find_game_directory"), "null");
    load_metadata_with_game();
    // The folder is looked for under the game's name from the metadata, so there is nothing to
    // find before that is loaded, nor while the library lacks such a folder. A file of that name
    // doesn't count either.
    EXPECT_EQ(json("find_game_directory"), "null");
    const fs::path library = dir() / "home" / ".local" / "share" / "Steam" / "steamapps" / "common";
    write_file(library / "Desperados III", "a file, not the game folder");
    EXPECT_EQ(json("find_game_directory"), "null");
    fs::remove(library / "Desperados III");
    fs::create_directories(library / "Desperados III");
    EXPECT_EQ(json("find_game_directory"), Json((library / "Desperados III").string()).dump());

    // Without a home there is no library: a folder of that name in the working folder is not it.
    ScopedEnv no_home("HOME", nullptr);
    // The working folder belongs to the whole process, so it is put back before the answer is
    // checked; later tests would otherwise start inside this test's folder.
    const fs::path before = fs::current_path();
    fs::create_directories(dir() / "Desperados III");
    fs::current_path(dir().path());
    const std::string answer = json("find_game_directory");
    fs::current_path(before);
    EXPECT_EQ(answer, "null");
}

TEST_F(Api, find_game_directories_lists_every_candidate_and_find_game_directory_the_first) {
    EXPECT_EQ(json("find_game_directories"), "[]");
    load_metadata_with_game();
    app.metadata->games["Desperados3"].appid = "610370";
    EXPECT_EQ(json("find_game_directories"), "[]");
    const fs::path root = dir() / "home" / ".local" / "share" / "Steam";
    const fs::path library = dir() / "Second Library";
    write_file(root / "steamapps" / "libraryfolders.vdf",
               R"("libraryfolders" { "1" { "path" ")" + library.string() + R"(" } })");
    // In the second library the folder is called D3, not by the game's name, so only the manifest
    // for the game's appid leads to it. The default library has the opposite: a folder with the
    // right name and no manifest.
    write_file(library / "steamapps" / "appmanifest_610370.acf", R"("AppState" { "installdir" "D3" })");
    fs::create_directories(library / "steamapps" / "common" / "D3");
    fs::create_directories(root / "steamapps" / "common" / "Desperados III");

    // The Steam root comes before the libraries it lists, and find_game_directory depends on that
    // order by taking the first entry. found_in names what led to the folder: the Steam root for a
    // match by name, the manifest file for a match by appid.
    Json expected = Json::array();
    expected.push_back({{"path", (root / "steamapps/common/Desperados III").string()}, {"store", "steam"},
                        {"found_in", root.string()}});
    expected.push_back({{"path", (library / "steamapps/common/D3").string()}, {"store", "steam"},
                        {"found_in", (library / "steamapps/appmanifest_610370.acf").string()}});
    EXPECT_EQ(json("find_game_directories"), expected.dump());
    EXPECT_EQ(json("find_game_directory"), Json((root / "steamapps/common/Desperados III").string()).dump());
    EXPECT_FALSE(fs::exists(data_file()));
}

// Walks through the refusals one after another: no game, a missing folder, a game outside Steam,
// and a Steam game whose address can't be opened. Each gives an empty answer and adds one box, so
// the list at the end has to match in order.
TEST_F(Api, launch_game_reports_in_a_box_when_it_cannot_start_the_game) {
    expect_empty_answer("launch_game");
    set_up_game(dir() / "gone");
    expect_empty_answer("launch_game");
    const fs::path outside = dir() / "Games" / "Desperados III";
    testing::write_file(outside / "Desperados III.exe", "game"); // an empty folder counts as missing
    set_up_game(outside);
    expect_empty_answer("launch_game");
    // Found in Steam, but nothing opens the address.
    const fs::path in_steam = dir() / "home" / ".local" / "share" / "Steam" / "steamapps" / "common" / "Desperados III";
    testing::write_file(in_steam / "Desperados III.exe", "game");
    set_up_game(in_steam);
    app.state.games["Desperados3"].game.appid = "610370";
    {
        // The empty PATH is limited to this block and restored after the call, so xdg-open can't
        // be found and no real program is started.
        ScopedEnv no_path("PATH", "");
        expect_empty_answer("launch_game");
    }
    EXPECT_EQ(box_texts(), (std::vector<std::string>{
        "No game set up or selected",
        "Path is invalid or doesn't exist",
        "vorlen doesn't know how to start the game in '" + outside.string() +
            "': it was not found in a Steam library. Start it the way you installed it.",
        "Failed to launch the game: xdg-open was not found on PATH",
    }));
    // The launch time is set only by a start that worked. mod_loader_status compares the log with
    // it, so a failed launch must leave it unset.
    EXPECT_FALSE(app.launched);
    EXPECT_FALSE(fs::exists(data_file()));
}

TEST_F(Api, mod_loader_status_reads_the_log_of_the_selected_game) {
    // No game and a game without a log give the same answer, in which unknown times are null and
    // not zero.
    const std::string nothing = R"({"log_exists":false,"log_modified":null,"ran_since_launch":null,"plugins":[],"errors":0,"log_error":null})";
    EXPECT_EQ(json("mod_loader_status"), nothing);
    const fs::path install = dir() / "game";
    set_up_game(install);
    EXPECT_EQ(json("mod_loader_status"), nothing);

    const fs::path log = install / "BepInEx" / "LogOutput.log";
    // The lines end in CRLF, which must not get into the values. The last word in the brackets is
    // the version, so "Better Camera 1.1.0" splits into "Better Camera" and "1.1.0". Broken was
    // never loaded: it counts as the one error and is not listed as a plugin.
    write_file(log, "[Message:   BepInEx] BepInEx 5.4.4.0 - Desperados III\r\n"
                    "[Info   :   BepInEx] Loading [Better Camera 1.1.0]\r\n"
                    "[Error  :   BepInEx] Error loading [Broken 1.0] : missing\r\n"
                    "[Message:   BepInEx] Chainloader startup complete\r\n");
    // The log's time is fixed so that the answer can be compared as text: 1,700,000,000 seconds
    // are given out as 1700000000000 milliseconds.
    const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    fs::last_write_time(log, std::chrono::file_clock::from_sys(written));
    auto status = [](std::string ran) {
        return R"({"log_exists":true,"log_modified":1700000000000,"ran_since_launch":)" + ran +
               R"(,"plugins":[{"name":"Better Camera","version":"1.1.0"}],"errors":1,"log_error":null})";
    };
    EXPECT_EQ(json("mod_loader_status"), status("null"));
    // A log written ten seconds after the launch means that the loader ran, and one written ten
    // seconds before it is left over from an earlier run. Without a launch the question has no
    // answer, hence null above.
    app.launched = written - std::chrono::seconds(10);
    EXPECT_EQ(json("mod_loader_status"), status("true"));
    app.launched = written + std::chrono::seconds(10);
    EXPECT_EQ(json("mod_loader_status"), status("false"));
    EXPECT_FALSE(fs::exists(data_file()));
}

// The handler only sets the flag and answers with an empty 204; dispatch itself returns as usual.
TEST_F(Api, shutdown_sets_the_flag) {
    expect_empty_answer("shutdown");
    EXPECT_TRUE(shutdown_flag().load());
}

// An address has to pass two checks: it must be listed in the metadata, and it must be a web
// address. The ftp source is listed and fails the second one. The comparison is exact, so a slash
// added to a listed homepage is enough to be refused.
TEST_F(Api, open_url_refuses_what_the_metadata_does_not_list_as_a_web_address) {
    const std::string listed = "ftp://example.org/listed-but-not-web";
    EXPECT_EQ(failure("open_url", R"("https://example.org/x")"),
              "Not an address from the mod list: 'https://example.org/x'");
    load_metadata_with_game();
    app.metadata->mods["Foo"] = Mod{.id = "Foo", .source = listed, .homepage = "https://example.org/foo"};
    EXPECT_EQ(failure("open_url", '"' + listed + '"'), "Not a web address: '" + listed + "'");
    EXPECT_EQ(failure("open_url", R"("https://example.org/foo/")"),
              "Not an address from the mod list: 'https://example.org/foo/'");
    EXPECT_EQ(failure("open_url", R"({"url":"https://example.org/foo"})"),
              "Failed to parse request body: expected a JSON string, found object");
    EXPECT_TRUE(dialogs().empty());
}

} // namespace
} // namespace vorlen::testing
