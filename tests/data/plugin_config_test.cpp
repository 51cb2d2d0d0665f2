// Plugin settings files: reading real BepInEx files, changing one value byte-exactly, and each
// refusal.
#include "data/plugin_config.h"

#include "data/game_sandbox.h"
#include "support/test_support.h"
#include "utils/hash.h"

#include <algorithm>

namespace vorlen {
namespace {

using testing::FailsWith;
using testing::IsOk;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// Built from the path of this source file, so the samples don't depend on the working directory
// when the compiler was given an absolute path: two steps up from
// tests/data/plugin_config_test.cpp is tests, and the samples lie below it.
const fs::path kSamples = fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "bepinex_cfg";

std::string sample(std::string_view name) { return read_file(kSamples / name); }

// Turns LF text into CRLF text, so "a\nb" becomes "a\r\nb" and a last line without an ending stays
// without one. The input should have plain LF endings: it doesn't look for an existing '\r', and
// "\r\n" would become "\r\r\n".
std::string with_crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

TEST(PluginConfigRead, headers_of_the_real_files) {
    struct Case {
        const char* file;
        // Both are nullopt for files without the header line that names the plugin; the settings
        // in such files must still be read.
        std::optional<std::string> plugin, version;
        std::size_t sections;
    };
    const Case cases[] = {
        {"valheim_aedenthorn.ClockMod.cfg", "Clock Mod", "0.8.4", 1},
        {"valheim_aedenthorn.PlayerModelSwitch.cfg", "Player Model Switch", "0.1.1", 1},
        {"valheim_Igmat.ChestReloaded.cfg", "ChestReloaded", "0.7.1", 6},
        {"mpcb_com.bepis.bepinex.configurationmanager.cfg", "Configuration Manager", "18.1", 2},
        {"valheim_5.4.10_BepInEx.cfg", std::nullopt, std::nullopt, 7},
        {"valheim_custom_raids.supplemental.ragnarok.cfg", std::nullopt, std::nullopt, 8},
        {"laymain-outwardmods_coopuiscaler_README_block.cfg", std::nullopt, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Parses each sample as stored and with '\r' added. Both must give the same result, so a
        // '\r' may not end up in the version or in any other text taken from the end of a line.
        for (const std::string& text : {sample(c.file), with_crlf(sample(c.file))}) {
            PluginConfig config = parse_plugin_config(text);
            EXPECT_EQ(config.plugin, c.plugin);
            EXPECT_EQ(config.version, c.version);
            EXPECT_EQ(config.sections.size(), c.sections);
        }
    }
}

TEST(PluginConfigRead, entries_of_the_real_files) {
    using Strings = std::vector<std::string>;
    struct Case {
        const char* file;
        const char* section;
        const char* key;
        std::string value;
        // Unset and empty differ: ShowClockKeyMod has a default that is the empty string, while a
        // setting without a description has nullopt.
        std::optional<std::string> type, default_value, description;
        std::optional<Strings> acceptable;
        std::optional<std::pair<double, double>> range;
    };
    const auto none = std::nullopt;
    // The rows gather the variations of the comment block. Several description lines are joined
    // with '\n', and an empty comment line at the end survives as a trailing '\n', as for
    // LogConsoleToUnityLog. An empty section name finds settings that stand before the first
    // section header.
    const Case cases[] = {
        {"valheim_aedenthorn.ClockMod.cfg", "General", "ShowClock", "false", "Boolean", "true",
         "Show the clock?", none, none},
        {"valheim_aedenthorn.ClockMod.cfg", "General", "ClockLocation", R"({"x":1280.0,"y":40.0})",
         "Vector2", R"({"x":1280.0,"y":40.0})", "obsolete", none, none},
        {"valheim_aedenthorn.ClockMod.cfg", "General", "ShowClockKeyMod", "", "String", "",
         "Extra modifier key used to toggle the clock display. Leave blank to not require one. "
         "Use https://docs.unity3d.com/Manual/ConventionalGameInput.html",
         none, none},
        {"valheim_Igmat.ChestReloaded.cfg", "", "Balanced sizes", "true", "Boolean", "true",
         "Custom lockers have balanced sizes according to their price relative to vanilla "
         "containers.\nRequire world restart.",
         none, none},
        {"valheim_Igmat.ChestReloaded.cfg", "Big Wooden Locker", "Width", "5", "Int32", "5",
         "Width of Big Wooden Locker.\nRequire world restart.", none, std::pair(1.0, 8.0)},
        {"laymain-outwardmods_coopuiscaler_README_block.cfg", "General", "ScaleFactor", "1",
         "Single", "1", "UI scale factor", none, std::pair(0.5, 2.0)},
        {"laymain-outwardmods_coopuiscaler_README_block.cfg", "General", "SplitType", "Vertical",
         "SplitType", "Vertical", "Split screen type", Strings{"Vertical", "Horizontal"}, none},
        {"valheim_5.4.10_BepInEx.cfg", "Harmony.Logger", "LogChannels", "Info, Warn, Error, Debug",
         "LogChannel", "Warn, Error",
         "Specifies which Harmony log channels to listen to.\nNOTE: IL channel dumps the whole "
         "patch methods, use only when needed!",
         Strings{"None", "Info", "IL", "Warn", "Error", "Debug", "All"}, none},
        {"valheim_5.4.10_BepInEx.cfg", "Logging", "LogConsoleToUnityLog", "false", "Boolean",
         "false",
         "If enabled, writes Standard Output messages to Unity log\nNOTE: By default, Unity does "
         "so automatically. Only use this option if no console messages are visible in Unity "
         "log\n",
         none, none},
        {"mpcb_com.bepis.bepinex.configurationmanager.cfg", "General", "Show config manager", "F11",
         "KeyboardShortcut", "F1",
         "The shortcut used to toggle the config manager window on and off.\nThe key can be "
         "overridden by a game-specific plugin if necessary, in that case this setting is ignored.",
         none, none},
        {"mpcb_com.bepis.bepinex.configurationmanager.cfg", "Filtering", "Show advanced", "false",
         "Boolean", "false", none, none, none},
        {"crimsondice_README_config_block.cfg", "", "ResultColor", "#34c6eb", "String", "#34c6eb",
         "The color displayed for the player's roll sum.", none, none},
        {"mpcb_MoreEmotes.cfg", "THE GRIDDY", "Enable", "true", "Boolean", "true",
         "TOGGLE THE GRIDDY EMOTE KEY", none, none},
        {"valheim_custom_raids.supplemental.ragnarok.cfg", "Ragnarok", "Name", "Ragnarok", "String",
         "", none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " [" + c.section + "] " + c.key);
        for (const std::string& text : {sample(c.file), with_crlf(sample(c.file))}) {
            PluginConfig config = parse_plugin_config(text);
            const PluginSetting* entry = find_setting(config, c.section, c.key);
            // Has to stop the test here, because the lines below read through the pointer.
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->value, c.value);
            EXPECT_EQ(entry->type, c.type);
            EXPECT_EQ(entry->default_value, c.default_value);
            EXPECT_EQ(entry->description, c.description);
            EXPECT_EQ(entry->acceptable, c.acceptable);
            // An ASSERT again: if just one side had a range, the comparison below would read an
            // empty optional.
            ASSERT_EQ(entry->range.has_value(), c.range.has_value());
            if (c.range) {
                EXPECT_EQ(entry->range->from, c.range->first);
                EXPECT_EQ(entry->range->to, c.range->second);
            }
        }
    }
}

TEST(PluginConfigRead, edge_cases_of_the_format) {
    // A UTF-8 BOM before the header; a 4464-character list; a non-ASCII value; keys only unique
    // per section; the same section twice; a later duplicate winning; "=" in a value and in a
    // description; an orphan without a comment block; an unterminated last line.
    PluginConfig bom = parse_plugin_config(sample("valheim_aedenthorn.PlayerModelSwitch.cfg"));
    // This sample starts with a BOM. The plugin's GUID stands in the header, so reading it shows
    // that the three extra bytes don't spoil the lines that follow.
    EXPECT_EQ(bom.guid, "aedenthorn.PlayerModelSwitch");
    PluginConfig keys = parse_plugin_config(sample("valheim_com.github.johndowson.PreciseRotation.cfg"));
    ASSERT_FALSE(keys.sections.empty());
    // Finds the entry with the most acceptable values. An entry without a list counts as an empty
    // one, so it can be compared without a special case.
    auto longest = std::max_element(keys.sections[0].entries.begin(), keys.sections[0].entries.end(),
                                    [](const auto& a, const auto& b) {
                                        return a.acceptable.value_or(std::vector<std::string>{}).size() <
                                               b.acceptable.value_or(std::vector<std::string>{}).size();
                                    });
    EXPECT_EQ(longest->acceptable->size(), 326u);
    PluginConfig raids = parse_plugin_config(sample("valheim_custom_raids.supplemental.ragnarok.cfg"));
    bool umlaut = false;
    // The two bytes are the UTF-8 form of one letter. Searching for them checks that the value
    // passes through undecoded and unharmed.
    for (const auto& s : raids.sections)
        for (const auto& e : s.entries)
            umlaut = umlaut || e.value.find("Ragnar\xC3\xB6k") != std::string::npos;
    EXPECT_TRUE(umlaut);
    PluginConfig emotes = parse_plugin_config(sample("mpcb_MoreEmotes.cfg"));
    // Two sections use the same key, so a lookup that ignored the section would return F3 for
    // both.
    ASSERT_NE(find_setting(emotes, "SHY", "EmoteKey"), nullptr);
    EXPECT_EQ(find_setting(emotes, "CLAP", "EmoteKey")->value, "F3");
    EXPECT_EQ(find_setting(emotes, "SHY", "EmoteKey")->value, "F5");

    // One made-up file packs in the cases that the samples lack. In order: '=' inside the plugin
    // name, a setting before any section, a value with '=', the same key in another section,
    // section S opened again, a comment that looks like a setting, a line without '=', and a last
    // line without an ending.
    PluginConfig made = parse_plugin_config("## Settings file was created by plugin A = B v1.0\r\n"
                                            "orphan = first\r\n[S]\r\n## x = y\r\n# Setting type: String\r\n"
                                            "k = a = b\r\n[T]\r\nk = t\r\n[S]\r\nk = later\r\n"
                                            "# 0 = LOW\r\nnokey\r\nlast=");
    EXPECT_EQ(made.plugin, "A = B");
    // The three are the unnamed section that holds "orphan", S and T. The second [S] continues the
    // first instead of adding a fourth.
    ASSERT_EQ(made.sections.size(), 3u);
    EXPECT_EQ(find_setting(made, "", "orphan")->value, "first");
    EXPECT_EQ(find_setting(made, "", "orphan")->type, std::nullopt);
    // The later line wins over "a = b" from the first [S] block.
    EXPECT_EQ(find_setting(made, "S", "k")->value, "later");
    EXPECT_EQ(find_setting(made, "T", "k")->value, "t");
    // There is no space around '=' and no line ending here; the setting still counts, with an
    // empty value, and belongs to the reopened S.
    EXPECT_EQ(find_setting(made, "S", "last")->value, "");
    EXPECT_EQ(find_setting(made, "S", "0"), nullptr);
    // Parses the first block alone, because in the text above a later line hides its value. The
    // line splits at the first '=', so "k = a = b" gives key "k" and value "a = b"; the '=' in the
    // description creates no setting.
    PluginConfig once = parse_plugin_config("[S]\n## x = y\n# Setting type: String\nk = a = b\n");
    EXPECT_EQ(find_setting(once, "S", "k")->value, "a = b");
    EXPECT_EQ(find_setting(once, "S", "k")->description, "x = y");
}

// Every line but the changed one stays byte for byte, line endings and BOM included.
TEST(PluginConfigWrite, changes_only_the_value) {
    struct Case {
        const char* file;
        const char* section;
        const char* key;
        const char* value;
        const char* old_line;
        const char* new_line;
    };
    // Some rows sit on a limit: 8 is the top of the range 1 to 8 and 0.5 the bottom of 0.5 to 2,
    // so both ends are allowed. The value "warn, Error" is accepted although the list has "Warn",
    // and it is written as typed. ShowClockKeyMod goes from empty to filled, so its old line ends
    // in a space.
    const Case cases[] = {
        {"valheim_aedenthorn.ClockMod.cfg", "General", "ShowClock", "true", "ShowClock = false",
         "ShowClock = true"},
        {"valheim_aedenthorn.ClockMod.cfg", "General", "ShowClockKeyMod", "left alt",
         "ShowClockKeyMod = ", "ShowClockKeyMod = left alt"},
        {"valheim_aedenthorn.PlayerModelSwitch.cfg", "General", "Enabled", "false",
         "Enabled = true", "Enabled = false"},
        {"valheim_Igmat.ChestReloaded.cfg", "Big Wooden Locker", "Width", "8", "Width = 5",
         "Width = 8"},
        {"mpcb_MoreEmotes.cfg", "THE GRIDDY", "Enable", "false", "Enable = true", "Enable = false"},
        {"crimsondice_README_config_block.cfg", "", "ResultColor", "#ffffff",
         "ResultColor = #34c6eb", "ResultColor = #ffffff"},
        {"valheim_5.4.10_BepInEx.cfg", "Harmony.Logger", "LogChannels", "warn, Error",
         "LogChannels = Info, Warn, Error, Debug", "LogChannels = warn, Error"},
        {"laymain-outwardmods_coopuiscaler_README_block.cfg", "General", "ScaleFactor", "0.5",
         "ScaleFactor = 1", "ScaleFactor = 0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.key);
        for (bool crlf : {false, true}) {
            // Runs both line endings, since the writer has to keep whichever the file uses and may
            // not normalise it.
            std::string before = crlf ? with_crlf(sample(c.file)) : sample(c.file);
            auto after = with_setting(before, c.section, c.key, c.value);
            ASSERT_THAT(after, IsOk());
            auto old_lines = testing::lines_of(before);
            auto new_lines = testing::lines_of(*after);
            // No line may be added or lost. The loop below relies on equal counts, as it uses one
            // index for both lists.
            ASSERT_EQ(old_lines.size(), new_lines.size());
            int changed = 0;
            for (std::size_t i = 0; i < old_lines.size(); ++i) {
                if (old_lines[i] == new_lines[i])
                    continue;
                ++changed;
                // The lines are split at '\n', so with CRLF a '\r' remains at their end; the
                // changed line must keep its own.
                EXPECT_EQ(old_lines[i].ends_with('\r'), new_lines[i].ends_with('\r'));
                auto without_cr = [](std::string line) {
                    if (line.ends_with('\r'))
                        line.pop_back();
                    return line;
                };
                EXPECT_EQ(without_cr(old_lines[i]), c.old_line);
                EXPECT_EQ(without_cr(new_lines[i]), c.new_line);
            }
            // Exactly one: zero would mean that the value was not written, and more that another
            // line was touched.
            EXPECT_EQ(changed, 1);
            // The split into lines may hide a missing or added final line ending, so it is
            // compared separately.
            EXPECT_EQ(before.ends_with('\n'), after->ends_with('\n'));
            EXPECT_EQ(before.starts_with("\xEF\xBB\xBF"), after->starts_with("\xEF\xBB\xBF"));
        }
    }
}

TEST(PluginConfigWrite, refusals_say_why) {
    struct Case {
        const char* file;
        const char* section;
        const char* key;
        const char* value;
        const char* error;
    };
    // The messages also show which check comes first: 99999999999 lies outside the range 1 to 8
    // too, but the type's limit is what gets named. "1,5" gets a hint about the decimal point that
    // "big" does not. In "Info, Loud" one bad item refuses the whole value, and "general" finds
    // nothing because section names are case-sensitive.
    const Case cases[] = {
        {"valheim_aedenthorn.ClockMod.cfg", "General", "ShowClock", "yes",
         "'yes' is not a valid Boolean: use true or false"},
        {"valheim_Igmat.ChestReloaded.cfg", "Big Wooden Locker", "Width", "9",
         "'9' is outside the acceptable range from 1 to 8"},
        {"valheim_Igmat.ChestReloaded.cfg", "Big Wooden Locker", "Width", "5.5",
         "'5.5' is not a whole number"},
        {"valheim_Igmat.ChestReloaded.cfg", "Big Wooden Locker", "Width", "99999999999",
         "'99999999999' does not fit in Int32 (from -2147483648 to 2147483647)"},
        {"laymain-outwardmods_coopuiscaler_README_block.cfg", "General", "ScaleFactor", "0.4",
         "'0.4' is outside the acceptable range from 0.5 to 2"},
        {"laymain-outwardmods_coopuiscaler_README_block.cfg", "General", "ScaleFactor", "1,5",
         "'1,5' is not a number: use a dot as the decimal point"},
        {"laymain-outwardmods_coopuiscaler_README_block.cfg", "General", "ScaleFactor", "big",
         "'big' is not a number"},
        {"laymain-outwardmods_coopuiscaler_README_block.cfg", "General", "SplitType", "Diagonal",
         "'Diagonal' is not one of the acceptable values"},
        {"valheim_5.4.10_BepInEx.cfg", "Harmony.Logger", "LogChannels", "Info, Loud",
         "'Info, Loud' is not one of the acceptable values"},
        {"valheim_aedenthorn.ClockMod.cfg", "General", "NoSuchKey", "1",
         "There is no setting 'NoSuchKey' in section [General]"},
        {"valheim_aedenthorn.ClockMod.cfg", "general", "ShowClock", "true",
         "There is no setting 'ShowClock' in section [general]"},
        {"valheim_aedenthorn.ClockMod.cfg", "General", "ClockFormat", "a\nb = c",
         "A setting's value must be one line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        EXPECT_THAT(with_setting(sample(c.file), c.section, c.key, c.value), FailsWith(c.error));
    }
}

// Adds a settings folder with one file to the sandbox. m_config is set during construction from
// m_install, so the base class must have filled in that path by then.
class PluginConfigFiles : public testing::GameSandbox {
protected:
    fs::path m_config = m_install / "BepInEx" / "config";

    void SetUp() override {
        // The sandbox has to be ready before files are put into it.
        GameSandbox::SetUp();
        fs::create_directories(m_config);
        // Stored with CRLF endings, so the tests that write the file also cover those on disk.
        write_file(m_config / "clock.cfg", with_crlf(sample("valheim_aedenthorn.ClockMod.cfg")));
    }
};

TEST_F(PluginConfigFiles, lists_plain_cfg_files_with_their_hash) {
    write_file(m_config / "b.cfg", sample("valheim_5.4.10_BepInEx.cfg"));
    // The content would parse as a setting, so nothing but the file name can keep it out of the
    // list.
    write_file(m_config / "notes.txt", "x = y");
    // A folder whose name ends in .cfg and a link to a real settings file: the names fit, but
    // neither is a plain file, so both must be left out.
    fs::create_directories(m_config / "folder.cfg");
    fs::create_symlink(kSamples / "mpcb_MoreEmotes.cfg", m_config / "link.cfg");
    auto files = read_plugin_configs(m_game);
    ASSERT_THAT(files, IsOk());
    ASSERT_EQ(files->size(), 2u);
    // b.cfg was written after clock.cfg but comes first. A directory is read in no fixed order, so
    // the list has to be sorted by name.
    EXPECT_EQ((*files)[0].file, "b.cfg");
    EXPECT_EQ((*files)[1].file, "clock.cfg");
    // The hash covers the raw bytes of the file. It is what a caller hands back to
    // set_plugin_setting to show which state it has seen.
    EXPECT_EQ((*files)[1].hash, hash_file(m_config / "clock.cfg").value());
    EXPECT_EQ((*files)[1].config.plugin, "Clock Mod");
}

TEST_F(PluginConfigFiles, writes_one_value_through_a_rename) {
    std::string before = read_file(m_config / "clock.cfg");
    // The hash matches the file, so the write goes ahead. The spaces around "true" must be trimmed
    // before the value is checked and stored, as the comparison with with_setting shows.
    ASSERT_THAT(set_plugin_setting(m_game, "clock.cfg", "General", "ShowClock", " true ",
                                   hash_bytes(before)),
                IsOk());
    std::string after = read_file(m_config / "clock.cfg");
    EXPECT_EQ(after, with_setting(before, "General", "ShowClock", "true").value());
    EXPECT_NE(after, before);
    // Counts the entries of the folder. A temporary file left over from the rename would make it
    // two.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_config), fs::directory_iterator()), 1);
}

TEST_F(PluginConfigFiles, refuses_bad_names_and_changed_files) {
    // A real file one level above the settings folder, with the section and key that the calls
    // below ask for. If a name did lead out of the folder, there would be something to change, and
    // the last check would notice it.
    write_file(m_install / "BepInEx" / "outside.cfg", "[S]\nk = v\n");
    std::string before = read_file(m_config / "clock.cfg");
    // The names cover both kinds of slash, a subfolder, a wrong extension, an extension without a
    // name, a drive prefix, a reserved Windows device name and an absolute path. They are refused
    // for their form, before any file is looked up.
    for (const char* name : {"../outside.cfg", "..\\outside.cfg", "sub/clock.cfg", "clock.txt",
                             ".cfg", "C:clock.cfg", "CON.cfg", "/etc/x.cfg"}) {
        SCOPED_TRACE(name);
        EXPECT_THAT(set_plugin_setting(m_game, name, "S", "k", "w", std::nullopt),
                    FailsWith(std::string("Invalid settings file name: '") + name + "'"));
    }
    // This name is well formed, so the message is about the missing file and not about the name.
    EXPECT_THAT(set_plugin_setting(m_game, "missing.cfg", "S", "k", "w", std::nullopt),
                FailsWith("There is no settings file 'missing.cfg'"));
    // A valid change, but made against an older state. The hash differs from that of the file, so
    // the write is refused instead of overwriting what changed in between.
    EXPECT_THAT(set_plugin_setting(m_game, "clock.cfg", "General", "ShowClock", "true",
                                   hash_bytes("what the page read earlier")),
                FailsWith("The settings file changed; reload"));
    // Without a hash the check for changes is skipped, so the call gets as far as the value and
    // fails there.
    EXPECT_THAT(set_plugin_setting(m_game, "clock.cfg", "General", "ShowClock", "maybe",
                                   std::nullopt),
                FailsWith("'maybe' is not a valid Boolean: use true or false"));
    // None of the refusals may leave a trace in the file.
    EXPECT_EQ(read_file(m_config / "clock.cfg"), before);
    EXPECT_EQ(read_file(m_install / "BepInEx" / "outside.cfg"), "[S]\nk = v\n");
}

// The list is written straight to text; it must be the text the JSON writer gives for the
// same values, whatever the files hold: many files (several writers), text that needs escaping,
// invalid UTF-8, numbers with fractions.
TEST(PluginConfigRead, the_list_as_text_is_what_the_json_writer_gives) {
    std::vector<PluginConfigFile> files;
    for (const auto& entry : fs::directory_iterator(kSamples)) {
        const std::string text = read_file(entry.path());
        files.push_back({entry.path().filename().string(), hash_bytes(text), parse_plugin_config(text)});
    }
    // Holds what the samples may not: quotes and backslashes in names and values, a tab and a
    // bell, valid two-byte letters, the byte FF that is never valid UTF-8, and a DEL. The range
    // mixes a plain fraction with an exponent, to compare how numbers are written.
    const std::string odd = "## Settings file was created by plugin Odd \"quoted\" v1.0\n"
                            "## Plugin GUID: odd\n\n[Sect\\ion \"one\"]\n\n"
                            "## Tab\there, bell\a, \xC3\xA9t\xC3\xA9, bad \xFF byte\n"
                            "# Setting type: Single\n# Default value: 0.5\n"
                            "# Acceptable value range: From 0.25 to 1E-05\n"
                            "Key \"q\" = va\\lue \x7F\n";
    files.push_back({"odd \"name\".cfg", hash_bytes(odd), parse_plugin_config(odd)});
    std::vector<PluginConfigFile> many;
    // Repeats the files in turn until there are 300, a list long enough to be shared among several
    // writers. The modulo starts again at the first file after the last; it can't divide by zero,
    // because the odd file is always in the list.
    for (int i = 0; i < 300; ++i)
        many.push_back(files[static_cast<std::size_t>(i) % files.size()]);
    std::vector<PluginConfigFile> none;
    // Three sizes go through the same comparison. The empty list matters because it has no
    // elements to separate, yet must still come out as an array.
    for (const std::vector<PluginConfigFile>* list : {&files, &many, &none}) {
        const auto& shown = *list;
        SCOPED_TRACE(shown.size());
        Json expected = Json::array();
        for (const PluginConfigFile& file : shown)
            expected.push_back(to_json(file));
        // Compares whole strings, so the order of keys, the spacing, the escapes and the number
        // format must all match. A change to to_json therefore needs the same change in the direct
        // writer.
        EXPECT_EQ(plugin_configs_json(shown), dump_json(expected));
    }
}

} // namespace
} // namespace vorlen
