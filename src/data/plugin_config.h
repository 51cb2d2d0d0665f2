// BepInEx plugin settings (BepInEx/config/*.cfg): reading them as BepInEx 5 does, and changing one
// value while every other byte of the file stays as it was.
#pragma once

#include "data/game_setup.h"
#include "data/json.h"
#include "data/records.h"
#include "utils/error.h"
#include "utils/folder_change.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

struct SettingRange {
    double from = 0;
    double to = 0;
};

/// One `key = value` line and the comment block above it. An entry without a block (BepInEx
/// keeps settings no plugin asks for that way) has no type, default or description.
struct PluginSetting {
    std::string key;
    std::string value; // as written, trimmed
    std::optional<std::string> type;
    std::optional<std::string> default_value;
    std::optional<std::string> description; // the "## " lines, joined with "\n"
    std::optional<std::vector<std::string>> acceptable;
    std::optional<SettingRange> range;
    bool multiple = false; // a flags enum: several acceptable values joined with ", "
    std::size_t value_offset = 0; // where the value's bytes are in the file
    std::size_t value_size = 0;
};

/// Sections keep the order of their first header; a section given twice is one section, and a
/// key given twice in a section is the later line (BepInEx reads it last).
struct PluginConfigSection {
    std::string name;
    std::vector<PluginSetting> entries;
};

struct PluginConfig {
    std::optional<std::string> plugin; // from "## Settings file was created by plugin <name> v<version>"
    std::optional<std::string> version;
    std::optional<std::string> guid; // from "## Plugin GUID: <guid>"
    std::vector<PluginConfigSection> sections;
};

/// Reads a settings file's text (LF or CRLF, with or without a BOM). Every text reads: lines
/// BepInEx would ignore are ignored.
PluginConfig parse_plugin_config(std::string_view text);

/// The entry `key` of section `section`, if there is one.
const PluginSetting* find_setting(const PluginConfig& config, std::string_view section,
                                  std::string_view key);

/// Checks a new value against the setting's type and its acceptable values or range. Fails with a
/// text for the user.
[[nodiscard]] Result<void> check_setting_value(const PluginSetting& setting, std::string_view value);

/// The text with the value of `key` in `section` replaced by `value` (checked as above); every
/// other byte stays.
[[nodiscard]] Result<std::string> with_setting(std::string_view text, std::string_view section,
                                               std::string_view key, std::string_view value);

struct PluginConfigFile {
    std::string file; // the name in BepInEx/config
    std::string hash; // of the bytes that were parsed
    PluginConfig config;
};

/// Every plain `.cfg` file directly in BepInEx/config (links and folders are not), by name. No
/// folder is no files; a file that cannot be read is logged and left out.
[[nodiscard]] Result<std::vector<PluginConfigFile>> read_plugin_configs(const SetupGame& game);

/// Whether `name` may be a settings file directly in BepInEx/config: a plain `<name>.cfg` that
/// Windows can create.
bool is_plain_cfg_name(std::string_view name);

/// The bytes of every plain `.cfg` file directly in BepInEx/config, by name (skipped as
/// read_plugin_configs skips them).
[[nodiscard]] Result<std::map<std::string, std::string>> read_settings_texts(const SetupGame& game);

/// Plans making BepInEx/config hold exactly the settings files `settings` (name -> bytes) into
/// `change`: files not among them are removed, new bytes are placed through the staging folder.
/// A file with other hard links is written in place once the change is committed; their paths
/// are returned. A link, a folder or a read-only file that would change is refused.
[[nodiscard]] Result<std::vector<std::filesystem::path>> plan_settings_files(
    FolderChange& change, const SetupGame& game, const std::map<std::string, std::string>& settings);

/// Changes one value of one file (a plain `.cfg` name in BepInEx/config), written through a
/// temporary file and a rename. With `hash`, a file whose bytes no longer have that hash is
/// refused with "The settings file changed; reload", and so is a file that changes while it is
/// being written.
[[nodiscard]] Result<void> set_plugin_setting(const SetupGame& game, std::string_view file,
                                              std::string_view section, std::string_view key,
                                              std::string_view value,
                                              const std::optional<std::string>& hash);

/// {"file","plugin","version","hash","sections":[{"name","entries":[{"key","value","type",
/// "default","description","acceptable","multiple","range":{"from","to"}}]}]}, absent members
/// null; "multiple" says several acceptable values may be combined.
Json to_json(const PluginConfigFile& file);

/// The files as a JSON array of to_json's objects, the very text dump_json would give, written
/// straight to text: a game with thousands of settings files makes a large answer.
std::string plugin_configs_json(const std::vector<PluginConfigFile>& files);

} // namespace vorlen
