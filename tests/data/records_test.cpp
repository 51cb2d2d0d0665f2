// Records and their JSON form: the reading rules, the writing rules and a full round trip.
#include "data/records.h"

#include "support/test_support.h"

#include <functional>
#include <string>
#include <vector>

namespace vorlen {
namespace {

using testing::FailsWith;
using testing::IsOk;

// One mod with every member set, and one with only the required members, in written form.
constexpr std::string_view kFullMod =
    R"({"id":"Foo","name":"Foo Mod","download":"https://example.com/Foo.zip",)"
    R"("version":"1.2.0-rc.1+b5","extract_to_root":true,"files":["BepInEx\\plugins\\Foo.dll"],)"
    R"("dev_mod":true,"source":"https://example.com/src","homepage":"https://example.com",)"
    R"("description":"Does things","vorlen_version":">=0.1.0, <0.2.0","sha256":"0aF9"})";
// This text must end in the closing brace of the object, because ReadMod adds members by inserting
// just before its last character. It is also used whole, as the "m" member of installed mods.
constexpr std::string_view kMinimalMod =
    R"({"id":"Bar","name":"Bar","download":"https://example.com/Bar.dll","version":"0.9.0"})";
// The expected output for kMinimalMod, compared as exact text, so member order matters too. Absent
// booleans come back as false and absent optional members as null. The exception is sha256, which
// is left out altogether when it has no value.
constexpr std::string_view kMinimalModWritten =
    R"({"id":"Bar","name":"Bar","download":"https://example.com/Bar.dll","version":"0.9.0",)"
    R"("extract_to_root":false,"files":null,"dev_mod":false,"source":null,"homepage":null,)"
    R"("description":null,"vorlen_version":null})";

// The round-trip tests compare this with the writer's output character for character, so it has to
// stay in written form: no spaces, members in the writer's order, "Bar" before "Foo" and
// "Desperados3" before "Other". Bar and Foo cover both ways of writing an unset member: Bar has
// installed_files as null, but no replaced_files, file_sums or installed_from at all. The size of
// 0 for FooData/a.bin is a valid value, unlike a layer of 0.
std::string full_state() {
    return std::string(R"({"selected_game":"Desperados3","games":{"Desperados3":{"game":)")
         + R"({"id":"Desperados3","name":"Desperados III","appid":"610370","recommended_mods":)"
         + R"(["Foo","Bar"]},"install_path":"C:\\Games\\Desperados III","mods":{"Bar":{"m":)"
         + std::string(kMinimalModWritten) + R"(,"version":"0.9.0","enabled":true,)"
         + R"("installed_files":null},"Foo":{"m":)" + std::string(kFullMod)
         + R"(,"version":"1.1.0","enabled":true,"installed_files":["Foo.dll","FooData/"],)"
         + R"("replaced_files":[{"path":"Foo.dll","hash":"cd34","layer":2}],)"
         + R"("file_sums":{"Foo.dll":{"size":3,"hash":"ee"},"FooData/a.bin":{"size":0,"hash":"e0"}},)"
         + R"("installed_from":"https://example.com/Foo-1.1.0.zip","installed_sha256":"aa"}},)"
         + R"("bep_in_ex":)"
         + R"({"version":"5.4.4","enabled":false,"hash":"ab12",)"
         + R"("file_sums":{"winhttp.dll":{"size":1,"hash":"ff"}}},"recognised":true},)"
         + R"("Other":{"game":{"id":"Other",)"
         + R"("name":"Other","appid":null,"recommended_mods":[]},"install_path":"/games/other",)"
         + R"("mods":{},"bep_in_ex":null,"recognised":null}},"shown_messages":["m1","m2"]})";
}

// A state with one game whose SetupGame object is `setup`.
std::string state_with(std::string_view setup) {
    // `setup` is pasted in as raw JSON, so it must be one complete value. Errors inside it are
    // then reported under the path games.Desperados3.
    return std::string(R"({"games":{"Desperados3":)") + std::string(setup) +
           R"(},"shown_messages":[]})";
}

// The two arguments are spliced in differently. `extra` follows the closed mods object and so must
// begin with a comma, as in `,"recognised":false`, while `mods` goes between braces and must not.
// With both empty the result holds just the members a SetupGame needs to be read.
std::string setup_with(std::string_view extra, std::string_view mods = "") {
    return std::string(R"({"game":{"id":"Desperados3","name":"D","recommended_mods":[]},)") +
           R"("install_path":"C:\\D3","mods":{)" + std::string(mods) + "}" + std::string(extra) +
           "}";
}

// A SetupGame whose one installed mod, "X", is `installed`.
std::string installed_with(std::string_view installed) {
    // "X" is only the map key. Error paths use it, as in games.Desperados3.mods.X.m.version,
    // whatever id the mod inside carries.
    return setup_with("", "\"X\":" + std::string(installed));
}

// One row of a reading table: a JSON text and either the error it must give or a check on the
// record read from it.
template <class Record>
struct Case {
    std::string text;
    // When this is set, `check` is not run, since a failed read leaves no record to look at.
    std::string error; // empty: the read succeeds
    // May be left empty, in which case a successful read is enough.
    std::function<void(const Record&)> check;
};

// Shared by the tables below. `read` is a plain function pointer, so the same loop serves
// read_state, read_mod, read_message and read_metadata_in, with Record fixing the type that the
// checks receive.
template <class Record>
void run_cases(const std::vector<Case<Record>>& cases,
               Result<Record> (*read)(std::string_view)) {
    for (const auto& c : cases) {
        // The expectations sit on the same source lines for each row, so the JSON text is added to
        // failure messages to show which row broke.
        SCOPED_TRACE(c.text);
        auto record = read(c.text);
        if (!c.error.empty()) {
            EXPECT_THAT(record, FailsWith(c.error));
            // Goes on to the next row even if the error text did not match, so one run can report
            // several wrong messages.
            continue;
        }
        // This has to be an ASSERT: it returns from run_cases on a failed read, before `*record`
        // would be used without a value.
        ASSERT_THAT(record, IsOk());
        if (c.check)
            c.check(*record);
    }
}

TEST(ReadState, follows_the_reading_rules) {
    // The expected errors also fix how a place is written: members joined by dots, array positions
    // in brackets counted from 0, and map keys as they stand, so the key a.dll gives
    // file_sums.a.dll.size. When both required members are missing, as in `{}`, `games` is the one
    // named. The byte of a duplicate counts up to the end of the repeated key: in the row with two
    // "games" members, 32 bytes come before the second key and its quoted name takes 7, giving 39.
    run_cases<State>(
        {
            {R"({"games":{},"shown_messages":[]})", "",
             [](const State& s) {
                 // Here selected_game is absent and in the next row it is null. Both must read as
                 // no value.
                 EXPECT_FALSE(s.selected_game);
                 EXPECT_TRUE(s.games.empty());
             }},
            {R"({"selected_game":null,"games":{},"shown_messages":["a","b","a"]})", "",
             [](const State& s) {
                 EXPECT_FALSE(s.selected_game);
                 // The text lists "a" twice. Repeated array entries merge in the set without an
                 // error, unlike repeated object keys, which fail.
                 EXPECT_EQ(s.shown_messages, (std::unordered_set<std::string>{"a", "b"}));
             }},
            {R"({"games":{}})", "missing field `shown_messages`"},
            {R"({"shown_messages":[]})", "missing field `games`"},
            {R"({})", "missing field `games`"},
            {R"([])", "invalid type at the top level: expected an object, found an array"},
            {R"({"games":null,"shown_messages":[]})",
             "invalid type at games: expected an object, found null"},
            {R"({"games":{},"shown_messages":null})",
             "invalid type at shown_messages: expected an array, found null"},
            {R"({"games":{},"shown_messages":["a",1]})",
             "invalid type at shown_messages[1]: expected a string, found an integer"},
            {R"({"selected_game":7,"games":{},"shown_messages":[]})",
             "invalid type at selected_game: expected a string, found an integer"},
            {R"({"games":{},"shown_messages":[],"games":{}})", "duplicate field `games` at byte 39"},
            {state_with(setup_with("")), "",
             [](const State& s) {
                 const auto& game = s.games.at("Desperados3");
                 EXPECT_EQ(game.install_path, "C:\\D3");
                 EXPECT_FALSE(game.bep_in_ex);
                 // On an optional, EXPECT_FALSE tests that there is no value, not that the value
                 // is false. The difference counts for `recognised`, which has three states:
                 // absent here, and a stored false in the later row that compares it with false.
                 EXPECT_FALSE(game.recognised);
                 EXPECT_FALSE(game.game.appid);
             }},
            {state_with(setup_with(R"(,"bep_in_ex":null)")), "",
             [](const State& s) { EXPECT_FALSE(s.games.at("Desperados3").bep_in_ex); }},
            {state_with(setup_with(R"(,"recognised":false)")), "",
             [](const State& s) { EXPECT_EQ(s.games.at("Desperados3").recognised, false); }},
            {state_with(setup_with(R"(,"recognised":"yes")")),
             "invalid type at games.Desperados3.recognised: expected a boolean, found a string"},
            {state_with(setup_with(R"(,"bep_in_ex":{"enabled":true})")), "",
             [](const State& s) {
                 const auto& info = s.games.at("Desperados3").bep_in_ex;
                 // Stops this check before `info->` is used on an empty optional. `enabled` is the
                 // one member required here: version and hash may be absent, as in this row, but
                 // leaving out `enabled` is an error in the next one.
                 ASSERT_TRUE(info);
                 EXPECT_TRUE(info->enabled);
                 EXPECT_FALSE(info->version);
                 EXPECT_FALSE(info->hash);
             }},
            {state_with(setup_with(R"(,"bep_in_ex":{"version":null,"hash":null})")),
             "missing field `enabled` at games.Desperados3.bep_in_ex"},
            {state_with(setup_with(R"(,"bep_in_ex":{"version":"5.4","enabled":true})")),
             "invalid version `5.4` at games.Desperados3.bep_in_ex.version: expected "
             "major.minor.patch, found only 2 numbers"},
            {state_with(setup_with(R"(,"bep_in_ex":true)")),
             "invalid type at games.Desperados3.bep_in_ex: expected an object, found a boolean"},
            {state_with(R"({"game":{"id":"D","name":"D","recommended_mods":[]},"mods":{}})"),
             "missing field `install_path` at games.Desperados3"},
            {state_with(R"({"game":{"id":"D","name":"D","recommended_mods":[]},)"
                        R"("install_path":5,"mods":{}})"),
             "invalid type at games.Desperados3.install_path: expected a string, found an "
             "integer"},
            {state_with(R"({"game":{"id":"D","name":"D"},"install_path":"p","mods":{}})"),
             "missing field `recommended_mods` at games.Desperados3.game"},
            {state_with(R"({"game":{"id":"D","name":"D","recommended_mods":[1.5]},)"
                        R"("install_path":"p","mods":{}})"),
             "invalid type at games.Desperados3.game.recommended_mods[0]: expected a string, "
             "found a floating-point number"},
            {state_with(installed_with(
                 R"({"m":{"id":"X","name":"X","download":"d","version":"1.0"},)"
                 R"("version":"1.0.0","enabled":true})")),
             "invalid version `1.0` at games.Desperados3.mods.X.m.version: expected "
             "major.minor.patch, found only 2 numbers"},
            {state_with(installed_with(std::string(R"({"m":)") + std::string(kMinimalMod) +
                                       R"(,"version":"1.0.0"})")),
             "missing field `enabled` at games.Desperados3.mods.X"},
            {state_with(installed_with(std::string(R"({"m":)") + std::string(kMinimalMod) +
                                       R"(,"version":"1.0.0","enabled":true,"replaced_files":)"
                                       R"([{"path":"a","hash":"h","layer":0}]})")),
             "invalid type at games.Desperados3.mods.X.replaced_files[0].layer: expected a whole "
             "number above 0, found an integer"},
            {state_with(installed_with(std::string(R"({"m":)") + std::string(kMinimalMod) +
                                       R"(,"version":"1.0.0","enabled":true,"replaced_files":)"
                                       R"([{"path":"a","layer":1}]})")),
             "missing field `hash` at games.Desperados3.mods.X.replaced_files[0]"},
            {state_with(installed_with(std::string(R"({"m":)") + std::string(kMinimalMod) +
                                       R"(,"version":"1.0.0","enabled":true,"file_sums":)"
                                       R"({"a.dll":{"size":-1,"hash":"h"}}})")),
             "invalid type at games.Desperados3.mods.X.file_sums.a.dll.size: expected a whole number of "
             "bytes, found an integer"},
            {state_with(installed_with(std::string(R"({"m":)") + std::string(kMinimalMod) +
                                       R"(,"version":"1.0.0","enabled":false})")),
             "",
             [](const State& s) {
                 const auto& mod = s.games.at("Desperados3").mods.at("X");
                 EXPECT_FALSE(mod.enabled);
                 // The installed version is kept apart from the version in the mod record: the
                 // entry says 1.0.0 while its "m" says 0.9.0.
                 EXPECT_EQ(mod.version.to_string(), "1.0.0");
                 // The entry is stored under "X" although its mod has the id "Bar". Reading keeps
                 // the key as given and does not require the two to agree.
                 EXPECT_EQ(mod.m.id, "Bar");
             }},
        },
        read_state);
}

TEST(ReadMod, follows_the_reading_rules) {
    // Puts `extra` before the closing brace, so it must begin with a comma. kMinimalMod is 84
    // bytes long, so the insertion is at 83. For `,"id":"again"` the comma takes that byte and the
    // 4 bytes of the quoted key end at 88, the position the duplicate error must give.
    auto with = [](std::string_view extra) {
        std::string text(kMinimalMod);
        text.insert(text.size() - 1, extra);
        return text;
    };
    run_cases<Mod>(
        {
            {std::string(kMinimalMod), "",
             [](const Mod& m) {
                 EXPECT_EQ(m.id, "Bar");
                 EXPECT_EQ(m.version, Version(0, 9, 0));
                 // An absent boolean reads as false, but null is not accepted in its place: the
                 // extract_to_root row below expects a type error. Optional members such as files
                 // and source take null and absence alike.
                 EXPECT_FALSE(m.extract_to_root);
                 EXPECT_FALSE(m.dev_mod);
                 EXPECT_FALSE(m.files);
                 EXPECT_FALSE(m.source);
                 EXPECT_FALSE(m.homepage);
                 EXPECT_FALSE(m.description);
                 EXPECT_FALSE(m.vorlen_version);
             }},
            {R"({"id":"X","name":"X","download":"d","version":"1.0"})",
             "invalid version `1.0` at version: expected major.minor.patch, found only 2 "
             "numbers"},
            {R"({"id":"X","name":"X","download":"d","version":"v1.0.0"})",
             "invalid version `v1.0.0` at version: major number `v1` is not a number"},
            {R"({"id":"X","name":"X","version":"1.0.0"})", "missing field `download`"},
            {with(R"(,"vorlen_version":"*")"), "",
             [](const Mod& m) {
                 ASSERT_TRUE(m.vorlen_version);
                 // The requirement keeps its source text, which is what lets a state be written
                 // back with the same wording.
                 EXPECT_EQ(m.vorlen_version->text(), "*");
                 EXPECT_TRUE(m.vorlen_version->matches(Version(0, 1, 0)));
             }},
            {with(R"(,"vorlen_version":">=0.2.0, <0.3.0")"), "",
             [](const Mod& m) {
                 // The comma joins two bounds that must both hold. 0.1.0 is below 0.2.0 and fails
                 // the first, while 0.2.5 lies between 0.2.0 and 0.3.0 and meets both.
                 EXPECT_FALSE(m.vorlen_version->matches(Version(0, 1, 0)));
                 EXPECT_TRUE(m.vorlen_version->matches(Version(0, 2, 5)));
             }},
            {with(R"(,"vorlen_version":"soon")"),
             "invalid version requirement `soon` at vorlen_version: major number `soon` is "
             "not a number"},
            {with(R"(,"vorlen_version":null,"files":null,"source":null)"), "",
             [](const Mod& m) {
                 EXPECT_FALSE(m.vorlen_version);
                 // Null means no list was given. An empty array is something else: the next row
                 // expects a list that is present and has size 0.
                 EXPECT_FALSE(m.files);
             }},
            {with(R"(,"files":[])"), "", [](const Mod& m) { EXPECT_EQ(m.files->size(), 0u); }},
            {with(R"(,"files":["a",{}])"),
             "invalid type at files[1]: expected a string, found an object"},
            {with(R"(,"extract_to_root":null)"),
             "invalid type at extract_to_root: expected a boolean, found null"},
            {with(R"(,"dev_mod":"yes")"),
             "invalid type at dev_mod: expected a boolean, found a string"},
            {with(R"(,"description":["x"])"),
             "invalid type at description: expected a string, found an array"},
            {with(R"(,"id":"again")"), "duplicate field `id` at byte 88"},
        },
        read_mod);
}

TEST(ReadMessage, follows_the_reading_rules) {
    run_cases<Message>(
        {
            {R"({"id":"hello","message":"Hi"})", "",
             [](const Message& m) {
                 // The first row gives just id and message, so these are the defaults. Icon names
                 // are matched by exact case, which is why `info` is rejected further down
                 // although `Info` is the default.
                 EXPECT_EQ(m.icon, MessageIcon::Info);
                 EXPECT_FALSE(m.show_always);
                 EXPECT_TRUE(m.version.matches(Version(0, 1, 0)));
                 // Without a version member the message applies to any version, and that has to
                 // include one with a pre-release part, here beta.
                 EXPECT_TRUE(m.version.matches(Version(7, 0, 0, {"beta"})));
             }},
            {R"({"id":"a","message":"b","icon":"Warning","show_always":true,)"
             R"("version":"<0.1.0"})",
             "",
             [](const Message& m) {
                 EXPECT_EQ(m.icon, MessageIcon::Warning);
                 EXPECT_TRUE(m.show_always);
                 // The upper bound is exclusive, so `<0.1.0` leaves out 0.1.0 itself.
                 EXPECT_FALSE(m.version.matches(Version(0, 1, 0)));
             }},
            {R"({"id":"a","message":"b","icon":"Question"})", "",
             [](const Message& m) { EXPECT_EQ(m.icon, MessageIcon::Question); }},
            {R"({"id":"a","message":"b","icon":"Error"})", "",
             [](const Message& m) { EXPECT_EQ(m.icon, MessageIcon::Error); }},
            {R"({"id":"a","message":"b","icon":"info"})",
             "unknown variant `info`, expected one of `Info`, `Question`, `Error`, `Warning` "
             "at icon"},
            {R"({"id":"a","message":"b","icon":1})",
             "invalid type at icon: expected a string, found an integer"},
            {R"({"id":"a","message":"b","version":null})",
             "invalid type at version: expected a string, found null"},
            {R"({"id":"a","message":"b","version":">=y"})",
             "invalid version requirement `>=y` at version: major number `y` is not a number"},
            {R"({"id":"a"})", "missing field `message`"},
        },
        read_message);
}

// Holds two games with the id Desperados3 and two mods with the id Foo, for the test of
// duplicates. The error tests below edit pieces of this text by exact match, so a change here may
// need the same change there.
constexpr std::string_view kMeta =
    R"({"version":"0.2.0","games":[{"id":"Desperados3","name":"Old","recommended_mods":[]},)"
    R"({"id":"Desperados3","name":"Desperados III","recommended_mods":["Foo"]}],)"
    R"("mods":[{"id":"Foo","name":"First","download":"a.zip","version":"1.0.0"},)"
    R"({"id":"Foo","name":"Second","download":"b.zip","version":"2.0.0"},)"
    R"({"id":"Baz","name":"Baz","download":"c.dll","version":"0.1.0"}],)"
    R"("downloads":{"windows":"https://example.com/vorlen.exe"},)"
    R"("messages":[{"id":"one","message":"1"},{"id":"two","message":"2","icon":"Error"}]})";

TEST(ReadMetadata, builds_maps_with_the_later_duplicate_winning) {
    auto in = read_metadata_in(kMeta);
    ASSERT_THAT(in, IsOk());
    // Reading keeps the arrays as they came, both Foo entries included. Merging by id happens in
    // make_metadata, which turns these 3 mods into 2 and the 2 games into 1.
    EXPECT_EQ(in->mods.size(), 3u);
    auto metadata = make_metadata(*in);
    EXPECT_EQ(metadata.version, Version(0, 2, 0));
    EXPECT_EQ(metadata.games.size(), 1u);
    EXPECT_EQ(metadata.games.at("Desperados3").name, "Desperados III");
    EXPECT_EQ(metadata.mods.size(), 2u);
    EXPECT_EQ(metadata.mods.at("Foo").name, "Second");
    EXPECT_EQ(metadata.mods.at("Foo").version, Version(2, 0, 0));
    EXPECT_EQ(metadata.downloads.at("windows"), "https://example.com/vorlen.exe");
    // Messages stay a list in their original order and are not keyed by id, so the checks below
    // can go by position.
    ASSERT_EQ(metadata.messages.size(), 2u);
    EXPECT_EQ(metadata.messages[0].id, "one");
    EXPECT_EQ(metadata.messages[1].icon, MessageIcon::Error);
    // The metadata text has no mods specific to a game. Those come from a separate document, read
    // by read_game_mods below.
    EXPECT_TRUE(metadata.game_mods.empty());

    auto game_mods = read_game_mods(
        R"({"mods":[{"id":"A","name":"1","download":"a.dll","version":"1.0.0"},)"
        R"({"id":"A","name":"2","download":"a.dll","version":"1.1.0"}]})");
    ASSERT_THAT(game_mods, IsOk());
    // mods_by_id follows the same rule as make_metadata: of two entries with the id "A", the later
    // one stays.
    EXPECT_EQ(mods_by_id(game_mods->mods).at("A").name, "2");
}

TEST(ReadMetadata, errors_name_the_member) {
    std::string meta(kMeta);
    // Works on a fresh copy each time, so edits do not add up from row to row. Just the first
    // match is replaced, and `from` must occur in kMeta: otherwise find gives npos and replace
    // throws std::out_of_range. `"version":"2.0.0"` occurs once, in the second mod, hence mods[1]
    // in the expected error.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = meta;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    run_cases<MetadataIn>(
        {
            {replaced(R"("version":"2.0.0")", R"("version":"2.0")"),
             "invalid version `2.0` at mods[1].version: expected major.minor.patch, found only "
             "2 numbers"},
            {replaced(R"("windows":"https://example.com/vorlen.exe")", R"("windows":null)"),
             "invalid type at downloads.windows: expected a string, found null"},
            {replaced(R"("icon":"Error")", R"("icon":"error")"),
             "unknown variant `error`, expected one of `Info`, `Question`, `Error`, `Warning` "
             "at messages[1].icon"},
            {replaced(R"("name":"Old",)", ""), "missing field `name` at games[0]"},
            {replaced(R"(,"messages":[{"id":"one","message":"1"},)"
                      R"({"id":"two","message":"2","icon":"Error"}])",
                      ""),
             "missing field `messages`"},
            {R"({"version":"1.0.0","games":[],"mods":{},"downloads":{},"messages":[]})",
             "invalid type at mods: expected an array, found an object"},
        },
        read_metadata_in);
    // The list must be there but may be empty.
    EXPECT_THAT(read_game_mods(R"({"mods":[]})"), IsOk());
    EXPECT_THAT(read_game_mods(R"({})"), FailsWith("missing field `mods`"));
}

// Puts members of every JSON type that no record knows at the start of every record object
// (maps are left alone: their keys are ids).
std::string with_unknown_members(std::string_view text) {
    // Ends in a comma because it goes directly after an opening brace, ahead of the object's first
    // member. A record object must therefore have at least one member, or the result would not be
    // valid JSON.
    constexpr std::string_view kUnknown =
        R"("zz_obj":{"a":[1,{"b":null}]},"zz_arr":[[],{}],"zz_int":-3,"zz_num":1e300,)"
        R"("zz_str":"s","zz_null":null,"zz_bool":false,)";
    std::string noisy;
    // Walks the input and not the growing result, so the braces inside kUnknown are never treated
    // as records. Strings are not recognised, so the input must have no `{` inside a string value.
    for (char c : text) {
        // Looks at what has been copied before `c`. In `"mods":{` the brace opens a map and is
        // left alone, while in `"mods":[{` the text before the brace ends in `[`, so that brace
        // opens a record and gets the extra members.
        bool is_map = noisy.ends_with(R"("games":)") || noisy.ends_with(R"("mods":)") ||
                      noisy.ends_with(R"("downloads":)") || noisy.ends_with(R"("file_sums":)");
        noisy += c;
        if (c == '{' && !is_map)
            noisy += kUnknown;
    }
    return noisy;
}

TEST(RecordsJson, unknown_members_of_every_type_are_skipped_in_every_record) {
    auto state = read_state(with_unknown_members(full_state()));
    ASSERT_THAT(state, IsOk());
    // Unknown members are dropped, not carried along: the output equals the text from before they
    // were added.
    EXPECT_EQ(write_state(*state), full_state());

    auto in = read_metadata_in(with_unknown_members(kMeta));
    ASSERT_THAT(in, IsOk());
    EXPECT_EQ(in->games.size(), 2u);
    EXPECT_EQ(in->mods.size(), 3u);
    EXPECT_EQ(in->messages.size(), 2u);
    EXPECT_THAT(read_game_mods(with_unknown_members(
                    R"({"mods":[{"id":"A","name":"1","download":"a.dll","version":"1.0.0"}]})")),
                IsOk());
}

TEST(RecordsJson, duplicate_keys_fail_in_every_record) {
    // The search below finds the first place where each key occurs. The colon in `"Bar":` matters,
    // since "Bar" also stands in recommended_mods, where no colon follows, and the mods map key is
    // the one wanted.
    std::string text = full_state();
    // One key of each record, given a second time right after the first.
    for (std::string_view key : {R"("games":)", R"("install_path":)", R"("appid":)",
                                 R"("enabled":true)", R"("extract_to_root":)", R"("hash":)",
                                 R"("Bar":)"}) {
        SCOPED_TRACE(key);
        auto at = text.find(key);
        ASSERT_NE(at, std::string::npos);
        // Cuts the key after its colon, so `"enabled":true` becomes `"enabled":` and can be given
        // a new value.
        auto name = key.substr(0, key.find(':') + 1);
        std::string doubled = text;
        doubled.insert(at, std::string(name) + "null,");
        // The added member comes first and is null, which is the wrong type for several of these
        // keys, such as `games`. The duplicate must still be the error reported, ahead of any type
        // error.
        auto state = read_state(doubled);
        ASSERT_FALSE(state);
        // Compares just the start because a byte position follows. The substr drops the opening
        // quote and the final quote and colon: `"enabled":` has 10 characters, and 7 from index 1
        // give enabled.
        EXPECT_THAT(state.error().to_string(),
                    ::testing::StartsWith("duplicate field `" +
                                          std::string(name.substr(1, name.size() - 3)) + "`"));
    }
}

TEST(RecordsJson, full_state_round_trips_in_table_order) {
    auto state = read_state(full_state());
    ASSERT_THAT(state, IsOk());
    EXPECT_EQ(state->selected_game, "Desperados3");
    const auto& foo = state->games.at("Desperados3").mods.at("Foo");
    EXPECT_EQ(foo.m.version.to_string(), "1.2.0-rc.1+b5");
    EXPECT_EQ(foo.m.vorlen_version->text(), ">=0.1.0, <0.2.0");
    // shown_messages is read into an unordered set, so this also needs the writer to put "m1"
    // before "m2" itself and not rely on the set's order.
    EXPECT_EQ(write_state(*state), full_state());
    // The writer's own output must be readable again and give the same text, so saving repeatedly
    // does not change a state.
    auto again = read_state(write_state(*state));
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(write_state(*again), full_state());
}

TEST(RecordsJson, writes_every_member_of_minimal_records) {
    EXPECT_EQ(write_state(State{}), R"({"selected_game":null,"games":{},"shown_messages":[]})");
    auto mod = read_mod(kMinimalMod);
    ASSERT_THAT(mod, IsOk());
    EXPECT_EQ(dump_json(to_json(*mod)), kMinimalModWritten);
    // An unset version or hash is written as null, but file_sums, which is not set here, leaves no
    // member behind.
    EXPECT_EQ(dump_json(to_json(BepInExInfo{.version = {}, .enabled = true, .hash = {}})),
              R"({"version":null,"enabled":true,"hash":null})");
    // `recognised` is not named in this initializer, so it keeps its default, which must be
    // written as null and not as false.
    SetupGame game{.game = {.id = "G", .name = "N", .appid = {}, .recommended_mods = {}},
                   .install_path = "p",
                   .mods = {},
                   .bep_in_ex = {}};
    EXPECT_EQ(dump_json(to_json(game)),
              R"({"game":{"id":"G","name":"N","appid":null,"recommended_mods":[]},)"
              R"("install_path":"p","mods":{},"bep_in_ex":null,"recognised":null})");
    // The map writers use the map key as the member name and must give the same text for the value
    // as to_json does for a single record.
    EXPECT_EQ(dump_json(games_to_json({{"G", game}})), "{\"G\":" + dump_json(to_json(game)) + "}");
    EXPECT_EQ(dump_json(mods_to_json({{"Bar", *mod}})),
              "{\"Bar\":" + std::string(kMinimalModWritten) + "}");
}

} // namespace
} // namespace vorlen
