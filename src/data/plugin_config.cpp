// BepInEx plugin settings files, read line by line the way BepInEx 5.4's ConfigFile reads them.
#include "data/plugin_config.h"

#include "data/game_setup.h"
#include "utils/files.h"
#include "utils/folder_change.h"
#include "utils/hash.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/relative_path.h"
#include "utils/text.h"
#include "utils/url.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

// The parser starts behind these three bytes, so a "[" or "#" that opens the file is still the
// first character of its line. Offsets keep counting from the true start of the text, mark
// included.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Real files are a few KB; this only keeps a stray huge file from filling memory.
constexpr std::uintmax_t kMaxConfigSize = 8 * 1024 * 1024;

// A newline is not in this set because the parser has already cut the lines at it. The carriage
// return is, which is how files with CRLF line ends lose it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The offset of the first and the end of the last non-blank byte of text[begin, end).
std::pair<std::size_t, std::size_t> trimmed_span(std::string_view text, std::size_t begin,
                                                 std::size_t end) {
    // Works with offsets into the whole text, not with a shortened view, because the parser must
    // remember where a value sits in the file. For a span of blanks only, the first loop runs up
    // to `end` and the result is the empty span {end, end}; parse_plugin_config relies on that
    // when a value is empty.
    while (begin < end && is_space(text[begin]))
        ++begin;
    while (end > begin && is_space(text[end - 1]))
        --end;
    return {begin, end};
}

// BepInEx's blanks, a vertical tab and a form feed included.
std::string_view trim_blanks(std::string_view text) { return trim(text, " \t\r\v\f"); }

// An empty result means the prefix was there with nothing behind it, nullopt that it was not
// there. read_comment needs that difference to tell an empty default value from a missing one.
std::optional<std::string_view> after(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix))
        return std::nullopt;
    return line.substr(prefix.size());
}

// std::from_chars takes no leading plus, so it is removed first. The whole text must be used up:
// "12" gives 12, while "12px", an empty text and a number too large for a double give nullopt.
std::optional<double> parse_number(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// The range line is written in the writer's culture, so "From 0,5 to 2" is as valid as "0.5".
std::optional<SettingRange> parse_range(std::string_view text) {
    auto rest = after(text, "From ");
    if (!rest)
        return std::nullopt;
    // For "From 0,5 to 2" the rest is "0,5 to 2" and " to " is found at 3: the part before it is
    // read as 0.5, the part four characters on as 2. If either part is no number the whole range
    // is dropped, and check_setting_value then has no limits to test.
    auto to = rest->find(" to ");
    if (to == std::string_view::npos)
        return std::nullopt;
    auto number = [](std::string_view part) {
        std::string dotted(trim_blanks(part));
        std::replace(dotted.begin(), dotted.end(), ',', '.');
        return parse_number(dotted);
    };
    auto from_value = number(rest->substr(0, to));
    auto to_value = number(rest->substr(to + 4));
    if (!from_value || !to_value)
        return std::nullopt;
    return SettingRange{*from_value, *to_value};
}

// Acceptable-value lists are joined with ", "; flags values are read by splitting at every ",".
std::vector<std::string> split_at(std::string_view text, std::string_view separator) {
    // The result has at least one item: an empty text gives one empty string, and "A,,B" split at
    // "," gives an empty item in the middle.
    std::vector<std::string> items;
    for (std::size_t start = 0;;) {
        std::size_t at = text.find(separator, start);
        // For the last item `at` is npos, so the length is far too large and substr cuts it at the
        // end of the text.
        items.emplace_back(trim_blanks(text.substr(start, at - start)));
        if (at == std::string_view::npos)
            return items;
        start = at + separator.size();
    }
}

// The comment block above a key line.
struct Block {
    std::vector<std::string> description;
    // These four stay nullopt when the comment block has no such line. That is not the same as an
    // empty text, and both the checks and the JSON keep the two apart.
    std::optional<std::string> type;
    std::optional<std::string> default_value;
    std::optional<std::vector<std::string>> acceptable;
    std::optional<SettingRange> range;
    bool multiple = false;
};

// Collects one comment line into the block that the next key line will take. Lines with a single
// "#" that match none of the prefixes are ignored, and of two lines of the same kind the later one
// wins, except that descriptions add up.
void read_comment(std::string_view line, Block& block) {
    if (auto text = after(line, "##")) {
        // Only the one space after "##" is dropped, so further indentation inside a description
        // survives.
        block.description.emplace_back(text->starts_with(' ') ? text->substr(1) : *text);
    } else if (auto type = after(line, "# Setting type:")) {
        block.type = std::string(trim_blanks(*type));
    } else if (auto value = after(line, "# Default value:")) {
        // The line arrives trimmed, so an empty default ends right at the colon and is stored as
        // an empty string, not as nullopt.
        block.default_value = std::string(value->starts_with(' ') ? value->substr(1) : *value);
    } else if (auto list = after(line, "# Acceptable values:")) {
        block.acceptable = split_at(trim_blanks(*list), ", ");
    } else if (auto range = after(line, "# Acceptable value range:")) {
        block.range = parse_range(trim_blanks(*range));
    } else if (line.starts_with("# Multiple values can be set")) {
        block.multiple = true;
    }
}

// The header lines come only before the first section, so a description that happens to
// start the same way is still a description.
bool read_header(std::string_view line, PluginConfig& config) {
    // Returns true when the line was a header, which keeps the caller from also adding it to the
    // description of the first key.
    if (auto owner = after(line, "## Settings file was created by plugin ")) {
        // Searched from the end because a plugin's name may hold " v" itself: "My vault v1.0.0" is
        // split into "My vault" and "1.0.0". Without any " v" the whole text is the name and the
        // version stays unset.
        auto version = owner->rfind(" v");
        if (version == std::string_view::npos) {
            config.plugin = std::string(trim_blanks(*owner));
            return true;
        }
        config.plugin = std::string(trim_blanks(owner->substr(0, version)));
        config.version = std::string(trim_blanks(owner->substr(version + 2)));
        return true;
    }
    if (auto guid = after(line, "## Plugin GUID:")) {
        config.guid = std::string(trim_blanks(*guid));
        return true;
    }
    return false;
}

// Where each section and each key already is, so a file with many entries reads in linear time.
class Index {
public:
    // Keeps a reference, so the config must outlive the index, and sections or entries must be
    // added through `add` alone while it is in use; otherwise the stored positions no longer fit.
    explicit Index(PluginConfig& config) : m_config(config) {}

    // A section that appears twice in a file is one section here, with the entries of both. A key
    // that appears twice in it keeps its first position in the list but takes the value, comments
    // and offset of the last one, so with_setting edits the last line.
    void add(const std::string& section, PluginSetting entry) {
        // Positions are stored instead of pointers because the vectors move their elements when
        // they grow. The size before the push is the position the new element will get.
        auto [found, added] = m_sections.try_emplace(section, m_config.sections.size());
        if (added)
            m_config.sections.push_back(PluginConfigSection{section, {}});
        PluginConfigSection& target = m_config.sections[found->second];
        // The map's key is a copy of the entry's key, made before the entry itself is moved away
        // below.
        auto [at, fresh] = m_keys.try_emplace({section, entry.key}, target.entries.size());
        if (fresh)
            target.entries.push_back(std::move(entry));
        else
            target.entries[at->second] = std::move(entry);
    }

private:
    PluginConfig& m_config;
    std::map<std::string, std::size_t> m_sections;
    std::map<std::pair<std::string, std::string>, std::size_t> m_keys;
};

// Puts newlines between the lines, with none at the end, so a description of one line stays as it
// is.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

constexpr std::string_view kIntegerTypes[] = {"SByte", "Byte",  "Int16",  "UInt16",
                                              "Int32", "UInt32", "Int64", "UInt64"};

// The last return stands for UInt64 and also catches any other name, so `type` must be one of
// kIntegerTypes; check_type looks it up there first. "Byte" gives 0 and 255, so "256" and "-1" are
// refused.
std::pair<double, double> integer_bounds(std::string_view type) {
    // The argument's value is not used: it only carries the type whose limits are wanted.
    auto bounds = [](auto zero) {
        using T = decltype(zero);
        return std::pair<double, double>(static_cast<double>(std::numeric_limits<T>::min()),
                                         static_cast<double>(std::numeric_limits<T>::max()));
    };
    if (type == "SByte")
        return bounds(std::int8_t{});
    if (type == "Byte")
        return bounds(std::uint8_t{});
    if (type == "Int16")
        return bounds(std::int16_t{});
    if (type == "UInt16")
        return bounds(std::uint16_t{});
    if (type == "Int32")
        return bounds(std::int32_t{});
    if (type == "UInt32")
        return bounds(std::uint32_t{});
    if (type == "Int64")
        return bounds(std::int64_t{});
    return bounds(std::uint64_t{});
}

// Accepts one sign and then digits alone, so "+5" passes and "5.0", "1e3" and "-" do not.
// check_type asks this first because parse_number by itself would take "5.0" for an integer
// setting.
bool is_whole_number(std::string_view text) {
    if (text.starts_with('-') || text.starts_with('+'))
        text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
}

// Invariant-culture numbers as BepInEx writes them: "0.5", "-2", "1E-05".
bool is_decimal_number(std::string_view text) {
    if (text.starts_with('-') || text.starts_with('+'))
        text.remove_prefix(1);
    // Set by a digit on either side of the dot: "5." and ".5" are numbers, "." is not.
    bool digits = false;
    std::size_t i = 0;
    // The cast is needed because std::isdigit has undefined behaviour for negative values, which
    // bytes of non-ASCII text are where char is signed.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        digits = true;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
            digits = true;
    if (!digits)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        std::size_t exponent = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        // An exponent needs at least one digit, so "1E" and "1E-" are refused while "1E-05"
        // passes.
        if (i == exponent)
            return false;
    }
    // Anything left over, such as a unit or a second dot, makes the text no number.
    return i == text.size();
}

// Fails when `value` does not fit the type. On success it holds the number for the numeric types,
// which check_setting_value compares with the range, and nullopt where there is no number to
// compare: for Boolean and for every type not named here, whose values pass unchecked at this
// step.
Result<std::optional<double>> check_type(const std::string& type, std::string_view value) {
    const std::string shown = fmt::format("'{}'", value);
    if (type == "Boolean") {
        if (equals_ignoring_case(value, "true") || equals_ignoring_case(value, "false"))
            return std::nullopt;
        return fail(shown + " is not a valid Boolean: use true or false");
    }
    if (std::find(std::begin(kIntegerTypes), std::end(kIntegerTypes), type) !=
        std::end(kIntegerTypes)) {
        auto [low, high] = integer_bounds(type);
        auto number = is_whole_number(value) ? parse_number(value) : std::nullopt;
        if (!number)
            return fail(shown + " is not a whole number");
        if (*number < low || *number > high)
            return fail(fmt::format("{} does not fit in {} (from {} to {})", shown, type, low, high));
        return number;
    }
    if (type == "Single" || type == "Double" || type == "Decimal") {
        if (!is_decimal_number(value)) {
            // The value is tried again with dots in place of commas only to pick the better
            // message: "0,5" is refused with the hint about the decimal point, "abc" without it.
            std::string dotted(value);
            std::replace(dotted.begin(), dotted.end(), ',', '.');
            if (is_decimal_number(dotted))
                return fail(shown + " is not a number: use a dot as the decimal point");
            return fail(shown + " is not a number");
        }
        return parse_number(value);
    }
    return std::nullopt;
}

bool in_list(const std::vector<std::string>& list, std::string_view value, bool ignore_case) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& item) {
        return ignore_case ? equals_ignoring_case(item, value) : item == value;
    });
}

} // namespace

// Names come from callers as well as from the folder listing and are joined to the config folder's
// path, so set_plugin_setting and plan_settings_files ask this before they build a path. The size
// test refuses a bare ".cfg", and the extension must be in lower case.
bool is_plain_cfg_name(std::string_view name) {
    // is_plain_name refuses the names Windows opens as devices, whatever the extension.
    if (!is_plain_name(name) || name.size() <= 4 || !name.ends_with(".cfg") || name.starts_with('.'))
        return false;
    // Characters Windows refuses in a file name.
    if (name.find_first_of("*?\"<>|") != std::string_view::npos)
        return false;
    // Bytes of multi-byte UTF-8 characters are negative where char is signed; `c > 0` keeps them
    // from being taken for control characters.
    if (std::any_of(name.begin(), name.end(), [](char c) { return c > 0 && c < 0x20; }))
        return false;
    // Text that is valid UTF-8 comes back unchanged from the conversion, so a difference means the
    // name holds broken bytes.
    return to_valid_utf8(name) == name;
}

namespace {

// Never through a link, never waiting on a pipe swapped in after the listing.
Result<std::string> read_bytes(const fs::path& path) {
    return TRY_CTX(read_plain_file(path, kMaxConfigSize), fmt::format("Failed to read '{}'", path_to_utf8(path)));
}

// An absent text becomes JSON null and an empty one "", so a reader of the JSON can tell them
// apart.
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

} // namespace

PluginConfig parse_plugin_config(std::string_view text) {
    // Goes through the text once. Comments gather in `block`, a key line takes the block and
    // starts a new one, and Index files the entry under the current section. Nothing here fails:
    // lines that make no sense are passed over.
    PluginConfig config;
    std::size_t pos = text.starts_with(kBom) ? kBom.size() : 0;
    std::optional<std::string> section;
    Block block;
    Index index(config);
    // Equality is allowed so that an empty text, or the rest after a final newline, counts as one
    // empty line. A last line without a newline sets `eol` to the size and `pos` one past it,
    // which ends the loop.
    while (pos <= text.size()) {
        std::size_t eol = std::min(text.find('\n', pos), text.size());
        auto [begin, end] = trimmed_span(text, pos, eol);
        std::string_view line = text.substr(begin, end - begin);
        pos = eol + 1;
        if (line.empty()) {
            // A blank line cuts comments off from the key below it, so a block must stand directly
            // above its key to count.
            block = {};
            continue;
        }
        // Comments come first: "## 0 = LOW" is never a key.
        if (line.starts_with('#')) {
            // `section` is nullopt only until the first "[...]" line, and this is what limits
            // headers to the top of the file.
            if (!section && read_header(line, config))
                continue;
            read_comment(line, block);
            continue;
        }
        if (line.size() >= 2 && line.starts_with('[') && line.ends_with(']')) {
            section = std::string(line.substr(1, line.size() - 2));
            block = {};
            continue;
        }
        // The first "=" separates key and value, so a value may hold more of them: "Url = a=b" has
        // the value "a=b".
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string key(trim_blanks(line.substr(0, equals)));
        // Ends at `end`, the trimmed end of the line, so the span has no trailing blanks or
        // carriage return. The offsets are those of the whole text.
        auto [value_begin, value_end] = trimmed_span(text, begin + equals + 1, end);
        if (key.empty())
            continue;
        // A new value for "Key = " goes after the space that is already there.
        if (value_begin == value_end)
            while (value_end < eol && (text[value_end] == ' ' || text[value_end] == '\t'))
                value_begin = ++value_end;
        PluginSetting entry{
            .key = std::move(key),
            .value = std::string(text.substr(value_begin, value_end - value_begin)),
            .type = std::move(block.type),
            .default_value = std::move(block.default_value),
            .description = block.description.empty()
                               ? std::nullopt
                               : std::optional<std::string>(join_lines(block.description)),
            .acceptable = std::move(block.acceptable),
            .range = block.range,
            .multiple = block.multiple,
            .value_offset = value_begin,
            .value_size = value_end - value_begin,
        };
        // Keys above the first section are kept under a section with an empty name.
        index.add(section.value_or(""), std::move(entry));
        block = {};
    }
    return config;
}

// Both names are compared exactly, case included. The pointer leads into `config` and is valid
// only as long as that config is alive and unchanged; nullptr means there is no such setting.
const PluginSetting* find_setting(const PluginConfig& config, std::string_view section,
                                  std::string_view key) {
    for (const PluginConfigSection& candidate : config.sections) {
        if (candidate.name != section)
            continue;
        for (const PluginSetting& entry : candidate.entries)
            if (entry.key == key)
                return &entry;
    }
    return nullptr;
}

// Tests in the order line breaks, type, range, list, and reports the first failure. A setting
// whose comments give no type, range or list takes any single line.
Result<void> check_setting_value(const PluginSetting& setting, std::string_view value) {
    // A line break would end the value early and turn the rest into lines of their own, which the
    // next parse could read as other keys or sections.
    if (value.find_first_of("\r\n") != std::string_view::npos)
        return fail("A setting's value must be one line");
    std::optional<double> number;
    if (setting.type)
        number = TRY(check_type(*setting.type, value));
    // Both limits are allowed values. The test is skipped when check_type gave no number.
    if (setting.range && number && (*number < setting.range->from || *number > setting.range->to))
        return fail(fmt::format("'{}' is outside the acceptable range from {} to {}", value,
                                setting.range->from, setting.range->to));
    if (!setting.acceptable)
        return {};
    // Enums are parsed ignoring case; a list on a String setting is compared exactly.
    const bool ignore_case = setting.type != "String";
    const std::vector<std::string>& list = *setting.acceptable;
    // With several values allowed, each part must be in the list: "Low, High" is checked as "Low"
    // and "High". An empty value is then one empty part and passes only if the list holds an empty
    // item.
    bool accepted = setting.multiple
                        ? std::ranges::all_of(split_at(value, ","),
                                              [&](const std::string& part) {
                                                  return in_list(list, part, ignore_case);
                                              })
                        : in_list(list, value, ignore_case);
    if (!accepted)
        return fail(fmt::format("'{}' is not one of the acceptable values", value));
    return {};
}

// Parses `text` afresh, so the offsets surely belong to it, and replaces only the value's bytes;
// comments, line ends and unknown lines stay as they are. Setting 7 in "Speed = 5" keeps the first
// 8 bytes, adds "7" and goes on at 9.
Result<std::string> with_setting(std::string_view text, std::string_view section,
                                 std::string_view key, std::string_view value) {
    PluginConfig config = parse_plugin_config(text);
    const PluginSetting* setting = find_setting(config, section, key);
    if (!setting)
        return fail(fmt::format("There is no setting '{}' in section [{}]", key, section));
    TRY(check_setting_value(*setting, value));
    std::string result(text.substr(0, setting->value_offset));
    // "Key =" with nothing after it gets the space BepInEx writes.
    if (setting->value_size == 0 && !value.empty() && result.ends_with('='))
        result += ' ';
    result += value;
    result += text.substr(setting->value_offset + setting->value_size);
    return result;
}

namespace {

// The plain settings files directly in BepInEx/config, by name and path, unsorted; what is skipped
// is logged.
Result<std::vector<std::pair<std::string, fs::path>>> list_settings_files(const SetupGame& game) {
    const fs::path dir = plugin_config_dir(game);
    std::vector<std::pair<std::string, fs::path>> listed;
    std::error_code ec;
    // A game without a config folder has no settings: that is an empty list, not a failure.
    if (!fs::is_directory(dir, ec))
        return listed;
    // The calls with an error code do not throw; an error ends the loop and is reported after it,
    // so a listing broken off halfway is not returned as complete.
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = path_to_utf8(it->path().filename());
        if (!is_plain_cfg_name(name))
            continue;
        // The listing's own file type where it gives one (no call to the system per file);
        // reading checks the file again either way.
        std::error_code type_error;
        // is_symlink comes first because is_regular_file follows links and would say yes for a
        // link to a plain file.
        const bool listed_plain = !it->is_symlink(type_error) && it->is_regular_file(type_error) && !type_error;
        if (!listed_plain) {
            // Observable text: keep word for word.
            if (auto plain = check_plain_file(it->path()); !plain && !is_existing_directory(it->path()))
                log::warn(log::Target::Data, "Skipped settings file '{}': {}", path_to_utf8(it->path()),
                          plain.error().to_string());
            continue;
        }
        listed.emplace_back(std::move(name), it->path());
    }
    if (ec)
        return fail_os(fmt::format("Failed to list '{}'", path_to_utf8(dir)), ec);
    return listed;
}

} // namespace

// A file that cannot be read is left out with a warning instead of failing the rest.
// plan_settings_files therefore does not see it as a file to remove.
Result<std::map<std::string, std::string>> read_settings_texts(const SetupGame& game) {
    std::map<std::string, std::string> texts;
    for (auto& [name, path] : TRY(list_settings_files(game))) {
        auto text = read_bytes(path);
        if (!text) {
            log::warn(log::Target::Data, "{}", text.error().to_string());
            continue;
        }
        texts.emplace(std::move(name), std::move(*text));
    }
    return texts;
}

Result<std::vector<PluginConfigFile>> read_plugin_configs(const SetupGame& game) {
    std::vector<PluginConfigFile> files;
    const auto listed = TRY(list_settings_files(game));

    // Reading, hashing and parsing thousands of files is most of the work, and each file is on
    // its own: a few threads share them.
    std::vector<std::optional<PluginConfigFile>> read(listed.size());
    std::vector<std::string> failures(listed.size());
    std::atomic<std::size_t> next = 0;
    std::exception_ptr thrown;
    std::mutex thrown_mutex;
    auto work = [&] {
        try {
            // The atomic counter hands out the files one at a time, so a thread that meets a large
            // file does not hold up the others.
            for (std::size_t i = next++; i < listed.size(); i = next++) {
                auto text = read_bytes(listed[i].second);
                if (!text) {
                    failures[i] = text.error().to_string();
                    continue;
                }
                read[i] = PluginConfigFile{listed[i].first, hash_bytes(*text), parse_plugin_config(*text)};
            }
        } catch (...) {
            std::lock_guard lock(thrown_mutex);
            thrown = std::current_exception();
            next = listed.size();
        }
    };
    constexpr std::size_t kFilesPerThread = 64;
    // The count is of helpers beside the calling thread. With 200 files and 8 cores it is min(3,
    // 7, 7) = 3; below 64 files, or when the core count is unknown and reported as 0, it is 0 and
    // the caller does all the work.
    const std::size_t threads = std::min<std::size_t>(
        {listed.size() / kFilesPerThread, std::max(1u, std::thread::hardware_concurrency()) - 1, 7});
    {
        // A jthread joins when it is destroyed, so the end of this scope waits for the helpers.
        // `read`, `failures` and `thrown` may be used only after it.
        std::vector<std::jthread> helpers;
        for (std::size_t i = 0; i < threads; ++i)
            helpers.emplace_back(work);
        work();
    }
    if (thrown)
        std::rethrow_exception(thrown);
    // Warnings are logged here, not in the threads, so they come in the order of the listing.
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (!failures[i].empty())
            log::warn(log::Target::Data, "{}", failures[i]);
        else if (read[i])
            files.push_back(std::move(*read[i]));
    }
    // A directory listing has no set order; sorting by name makes the result the same each time.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.file < b.file; });
    return files;
}

// Observable text: keep word for word ("The settings file changed; reload" is the page's cue).
namespace {

// Observable texts: keep word for word.
Result<std::optional<platform::EntryFacts>> plain_settings_entry(const fs::path& path, std::string_view name) {
    // nullopt means that nothing is there, which is no failure: the caller then has nothing to
    // remove or creates a new file. An entry that is there but must not be changed is an error.
    auto facts = TRY_CTX(platform::entry_facts(path), fmt::format("Failed to read '{}'", path_to_utf8(path)));
    if (facts.kind == platform::EntryKind::Missing)
        return std::optional<platform::EntryFacts>();
    if (auto plain = check_plain_file(path); !plain)
        return fail(fmt::format("'{}': {}; vorlen changes only plain files in the game folder", name,
                                plain.error().to_string()));
    if (facts.read_only)
        return fail(fmt::format("'{}' is read-only", name));
    return std::optional(facts);
}

} // namespace

Result<std::vector<fs::path>> plan_settings_files(FolderChange& change, const SetupGame& game,
                                                  const std::map<std::string, std::string>& settings) {
    // `settings` is the complete wanted state, name to text. Files it lacks are removed, files
    // with the same text are left alone and the others are written. The paths returned are those
    // to be written in place after the commit. On failure, steps planned before it are still in
    // `change`.
    const fs::path config = plugin_config_dir(game);
    const auto now = TRY(read_settings_texts(game));
    for (const auto& [name, text] : now) {
        if (settings.contains(name))
            continue;
        const fs::path path = config / path_from_utf8(name);
        if (TRY(plain_settings_entry(path, name)))
            TRY(change.remove(path, fmt::format("Failed to remove '{}'", path_to_utf8(path))));
    }
    std::vector<fs::path> in_place;
    for (const auto& [name, text] : settings) {
        if (!is_plain_cfg_name(name))
            return fail(fmt::format("Invalid settings file name: '{}'", name));
        // Equal files get no step at all, so even a read-only one does not stop the change as long
        // as its text stays the same.
        if (auto same = now.find(name); same != now.end() && same->second == text)
            continue;
        const fs::path path = config / path_from_utf8(name);
        const auto facts = TRY(plain_settings_entry(path, name));
        const std::string failed = fmt::format("Failed to write '{}'", path_to_utf8(path));
        if (facts && facts->links > 1) {
            // Its other hard links keep showing it only when it is written in place, which no
            // move can undo: that write follows the commit.
            in_place.push_back(path);
            // Path, text and message are captured by copy because this runs after the function has
            // returned. The change is already committed by then, so a failed write can only be
            // logged.
            change.after_commit([path, bytes = text, failed] {
                if (auto written = rewrite_in_place(path, bytes, platform::Sync::ToDisk); !written)
                    log::error(log::Target::Data, "{}: {}", failed, written.error().to_string());
            });
            continue;
        }
        // The new text is written completely to the staging folder and closed before its move is
        // planned.
        const fs::path staged = TRY_CTX(change.staged("BepInEx-config/" + name), failed);
        auto output = TRY_CTX(OutputFile::create(staged, platform::Sync::ToDisk), failed);
        TRY_CTX(output->write(text), failed);
        // Only a file that is being replaced has permissions to carry over.
        if (facts)
            (void)output->copy_permissions(path);
        TRY_CTX(output->close(), failed);
        (void)TRY(change.place(staged, path));
    }
    return in_place;
}

Result<void> set_plugin_setting(const SetupGame& game, std::string_view file,
                                std::string_view section, std::string_view key,
                                std::string_view value, const std::optional<std::string>& hash) {
    // The name is checked before it becomes part of a path, so a name with folders in it cannot
    // lead out of the config folder.
    if (!is_plain_cfg_name(file))
        return fail(fmt::format("Invalid settings file name: '{}'", file));
    const fs::path path = plugin_config_dir(game) / path_from_utf8(file);
    auto facts = platform::entry_facts(path);
    if (!facts || facts->kind == platform::EntryKind::Missing || facts->kind == platform::EntryKind::Folder)
        return fail(fmt::format("There is no settings file '{}'", file));
    if (auto plain = check_plain_file(path); !plain)
        return fail(fmt::format("'{}': {}; vorlen changes only plain files in the game folder", file,
                                plain.error().to_string()));
    // A rename would replace it all the same; the player made it read-only to keep it.
    if (facts->read_only)
        return fail(fmt::format("'{}' is read-only", file));
    std::string before = TRY(read_bytes(path));
    // `hash` is what read_plugin_configs gave for the file. A difference means the caller chose
    // the value looking at older text. Without a hash this test is skipped.
    if (hash && hash_bytes(before) != *hash)
        return fail("The settings file changed; reload");
    // The value is trimmed because the parser trims too: otherwise the file would read back as
    // something other than what was checked.
    std::string after = TRY(with_setting(before, section, key, trim_blanks(value)));

    const std::string failed = fmt::format("Failed to write '{}'", path_to_utf8(path));
    // The game rewrites its settings whenever a plugin binds one; that write wins over ours.
    auto unchanged = [&] {
        auto now = read_bytes(path);
        return now && *now == before;
    };
    // Its other names would keep the old text if a new file took this one's place.
    if (facts->links > 1) {
        if (!unchanged())
            return fail("The settings file changed; reload");
        TRY_CTX(rewrite_in_place(path, after, platform::Sync::ToDisk), failed);
        return {};
    }
    auto output = OutputFile::create(path, platform::Sync::ToDisk);
    if (!output)
        return fail(failed, output.error());
    TRY_CTX((*output)->write(after), failed);
    (void)(*output)->copy_permissions(path);
    // Asked after the new text is written and just before close, which keeps the time in which
    // another write could slip in short.
    if (!unchanged())
        return fail("The settings file changed; reload");
    TRY_CTX((*output)->close(), failed);
    return {};
}

// Has the same fields as append_file, which writes its text directly; a field added to one belongs
// in the other too.
Json to_json(const PluginConfigFile& file) {
    Json sections = Json::array();
    for (const PluginConfigSection& section : file.config.sections) {
        Json entries = Json::array();
        for (const PluginSetting& entry : section.entries) {
            Json item = Json::object();
            item["key"] = entry.key;
            item["value"] = entry.value;
            item["type"] = optional_text(entry.type);
            item["default"] = optional_text(entry.default_value);
            item["description"] = optional_text(entry.description);
            item["acceptable"] = entry.acceptable ? Json(*entry.acceptable) : Json(nullptr);
            item["multiple"] = entry.multiple;
            item["range"] = entry.range ? Json{{"from", entry.range->from}, {"to", entry.range->to}}
                                        : Json(nullptr);
            entries.push_back(std::move(item));
        }
        sections.push_back(Json{{"name", section.name}, {"entries", std::move(entries)}});
    }
    Json view = Json::object();
    view["file"] = file.file;
    view["plugin"] = optional_text(file.config.plugin);
    view["version"] = optional_text(file.config.version);
    view["hash"] = file.hash;
    view["sections"] = std::move(sections);
    return view;
}

namespace {

// Most of a settings file's text needs no escaping: it is copied as it is, and anything else
// (quotes, control characters, non-ASCII) goes through the JSON writer, which has the last word.
void append_string(std::string& out, std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (!plain) {
        // The writer's result brings its own quotes, so none are added on this path.
        out += dump_json(Json(std::string(text)));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
    if (text)
        append_string(out, *text);
    else
        out += "null";
}

// Writes the object piece by piece into `out` without building a Json tree for the file. The
// commas between files are left to plugin_configs_json.
void append_file(std::string& out, const PluginConfigFile& file) {
    out += "{\"file\":";
    append_string(out, file.file);
    out += ",\"plugin\":";
    append_optional(out, file.config.plugin);
    out += ",\"version\":";
    append_optional(out, file.config.version);
    out += ",\"hash\":";
    append_string(out, file.hash);
    out += ",\"sections\":[";
    bool first_section = true;
    for (const PluginConfigSection& section : file.config.sections) {
        out += first_section ? "{\"name\":" : ",{\"name\":";
        first_section = false;
        append_string(out, section.name);
        out += ",\"entries\":[";
        bool first_entry = true;
        for (const PluginSetting& entry : section.entries) {
            out += first_entry ? "{\"key\":" : ",{\"key\":";
            first_entry = false;
            append_string(out, entry.key);
            out += ",\"value\":";
            append_string(out, entry.value);
            out += ",\"type\":";
            append_optional(out, entry.type);
            out += ",\"default\":";
            append_optional(out, entry.default_value);
            out += ",\"description\":";
            append_optional(out, entry.description);
            out += ",\"acceptable\":";
            if (entry.acceptable) {
                out += '[';
                for (std::size_t i = 0; i < entry.acceptable->size(); ++i) {
                    if (i)
                        out += ',';
                    append_string(out, (*entry.acceptable)[i]);
                }
                out += ']';
            } else {
                out += "null";
            }
            out += entry.multiple ? ",\"multiple\":true" : ",\"multiple\":false";
            out += ",\"range\":";
            // Numbers go through the JSON writer so that they are formatted as they are in
            // to_json.
            if (entry.range)
                out += dump_json(Json{{"from", entry.range->from}, {"to", entry.range->to}});
            else
                out += "null";
            out += '}';
        }
        out += "]}";
    }
    out += "]}";
}

} // namespace

std::string plugin_configs_json(const std::vector<PluginConfigFile>& files) {
    // Each of a few threads writes a run of files; the runs are joined in order.
    constexpr std::size_t kFilesPerThread = 64;
    // At least one part, so an empty list still gives "[]", and at most 8. With 200 files and 8
    // cores it is min(3, 8, 8) = 3.
    const std::size_t parts = std::max<std::size_t>(
        1, std::min<std::size_t>({files.size() / kFilesPerThread,
                                  std::max(1u, std::thread::hardware_concurrency()), 8}));
    std::vector<std::string> texts(parts);
    auto write = [&](std::size_t part) {
        // These bounds cover each file once even when the division leaves a remainder: 200 files
        // in 3 parts are 0 to 66, 66 to 133 and 133 to 200, the end excluded.
        const std::size_t first = files.size() * part / parts;
        const std::size_t last = files.size() * (part + 1) / parts;
        std::string& out = texts[part];
        // Room for typical files at once, not grown by doubling; pages never written are
        // never taken from the system.
        out.reserve((last - first) * 16 * 1024);
        for (std::size_t i = first; i < last; ++i) {
            // `i` counts over all files, not within the part, so a later part starts with the
            // comma that joins it to the one before.
            if (i)
                out += ',';
            append_file(out, files[i]);
        }
    };
    {
        // Part 0 is written by the calling thread. Leaving the scope joins the helpers, so the
        // texts are complete before they are measured and joined.
        std::vector<std::jthread> helpers;
        for (std::size_t part = 1; part < parts; ++part)
            helpers.emplace_back(write, part);
        write(0);
    }
    // Starts at 2 for the two brackets, so the joined text needs no further allocation.
    std::size_t size = 2;
    for (const std::string& text : texts)
        size += text.size();
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::string& text : texts) {
        out += text;
        // Frees each part once it is copied, so that the parts and the full result are not all
        // held until the end.
        text = std::string();
    }
    out += ']';
    return out;
}

} // namespace vorlen
