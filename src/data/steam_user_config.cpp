// Reading Steam's user files and editing one launch option in place.
#include "data/steam_user_config.h"

#include "data/key_values.h"
#include "utils/paths.h"
#include "utils/text.h"

#include <fmt/format.h>

#include <charconv>
#include <vector>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

// SteamID64 of account 0 in the public universe: the account id is what lies above it.
constexpr std::uint64_t kSteamIdBase = 76561197960265728ULL;
constexpr std::string_view kCommand = "%command%";
constexpr std::string_view kOverrides = "WINEDLLOVERRIDES=";
// In Wine's notation this loads the native winhttp first and falls back to the built-in one.
constexpr std::string_view kOurEntry = "winhttp=n,b";

// The blanks a launch option's words are separated by.
constexpr std::string_view kBlanks = " \t\r\n";

bool is_blank(char c) { return kBlanks.find(c) != std::string_view::npos; }

std::string_view trimmed(std::string_view text) { return trim(text, kBlanks); }

// Empty parts are kept: "a;;b" gives "a", "" and "b", and an empty text gives one empty part. The
// parts are views, so the text must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// A WINEDLLOVERRIDES=... word before %command%: where it starts and ends in the options, and its
// value without quotes.
struct Assignment {
    // `begin` is the first letter of the variable's name and `end` is one past the value, closing
    // quote included, so cutting this range removes the whole word.
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view value;
    char quote = 0; // the quote around the value, 0 for none
};

// Finds the first assignment that starts before `before`. In `WINEDLLOVERRIDES="a=b" %command%`
// the name with its "=" takes 17 characters, so the quote is at 17, the value is a=b, the closing
// quote is at 21 and `end` is 22.
std::optional<Assignment> find_assignment(std::string_view options, std::size_t before) {
    for (std::size_t at = options.find(kOverrides); at != std::string_view::npos && at < before;
         at = options.find(kOverrides, at + 1)) {
        // The name must begin a word; a longer variable name that merely ends in it is passed
        // over.
        if (at > 0 && !is_blank(options[at - 1]))
            continue;
        std::size_t start = at + kOverrides.size();
        std::size_t end = start;
        std::string_view value;
        char quote = 0;
        if (start < options.size() && (options[start] == '"' || options[start] == '\'')) {
            quote = options[start];
            const auto close = options.find(options[start], start + 1);
            if (close == std::string_view::npos)
                return std::nullopt; // an unclosed quote: the shell would refuse the line anyway
            value = options.substr(start + 1, close - start - 1);
            end = close + 1;
        } else {
            // A bare value ends at the first blank or at the end of the options.
            while (end < options.size() && !is_blank(options[end]))
                ++end;
            value = options.substr(start, end - start);
        }
        return Assignment{at, end, value, quote};
    }
    return std::nullopt;
}

bool names_winhttp(std::string_view dll) {
    dll = trimmed(dll);
    return equals_ignoring_case(dll, "winhttp") || equals_ignoring_case(dll, "winhttp.dll");
}

// Wine's list: entries separated by ';', each "dll[,dll...]=mode" (no mode: disabled).
bool entry_loads_ours(std::string_view entry) {
    // Splits at the first "=", so "dxgi,winhttp=n,b" has the dlls dxgi and winhttp and the mode
    // "n,b". One matching dll in the list is enough.
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos)
        return false;
    const std::string_view mode = trimmed(entry.substr(equals + 1));
    // Modes such as "b" or "b,n" do not count, because the built-in dll would be taken before the
    // one in the game folder.
    if (mode != "n" && mode != "n,b")
        return false;
    for (std::string_view dll : split(entry.substr(0, equals), ','))
        if (names_winhttp(dll))
            return true;
    return false;
}

// The entry without winhttp among its dlls; empty when nothing else is left.
std::string without_winhttp(std::string_view entry) {
    // "winhttp,dxgi=n" becomes "dxgi=n" and "winhttp=b" becomes empty. An entry without "=" is all
    // dlls, and its mode stays empty.
    const auto equals = entry.find('=');
    const std::string_view dlls = entry.substr(0, equals);
    const std::string_view mode = equals == std::string_view::npos ? std::string_view() : entry.substr(equals);
    std::string kept;
    for (std::string_view dll : split(dlls, ',')) {
        if (names_winhttp(dll) || trimmed(dll).empty())
            continue;
        if (!kept.empty())
            kept += ',';
        kept += dll;
    }
    return kept.empty() ? std::string() : kept + std::string(mode);
}

// A bare quote would end the quoted value in the file and a bare backslash would start an escape,
// so `a="b"` is written as `a=\"b\"`.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// Observable texts in the errors below (shown in a box after "Failed to read ..."): keep word for word.
[[nodiscard]] Result<const KeyValue*> block_at(const std::vector<KeyValue>& top,
                                               std::initializer_list<std::string_view> path) {
    // Null stands for the top level, so the first name is looked up there and each later one
    // inside the block found before it. The result points into `top`, which the caller must keep
    // alive.
    const KeyValue* block = nullptr;
    for (std::string_view name : path) {
        const KeyValue* next = block ? block->find(name) : find_key(top, name);
        if (!next || !next->is_block())
            return fail(fmt::format("no '{}' block", name));
        block = next;
    }
    return block;
}

[[nodiscard]] Result<const KeyValue*> apps_block(const std::vector<KeyValue>& top) {
    return block_at(top, {"UserLocalConfigStore", "Software", "Valve", "Steam", "apps"});
}

// A single "\r\n" anywhere makes the inserted lines end that way too.
std::string line_end(std::string_view text) { return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n"; }

// Text inserted before the '}' at `close`: on a line of its own in that line's indentation when
// the brace begins its line, else right before the brace.
std::string insert_before_brace(std::string_view text, std::size_t close, const std::vector<std::string>& lines) {
    const std::string eol = line_end(text);
    // The search starts just before the brace; the test for 0 keeps the subtraction from wrapping
    // round.
    const std::size_t line_start = text.rfind('\n', close == 0 ? 0 : close - 1);
    const std::size_t from = line_start == std::string_view::npos ? 0 : line_start + 1;
    const std::string_view prefix = text.substr(from, close - from);
    // A brace in the very first line is never counted as standing on its own line, even with only
    // blanks before it.
    const bool own_line = trimmed(prefix).empty() && line_start != std::string_view::npos;
    const std::string indent = own_line ? std::string(prefix) : std::string();
    std::string block;
    // Each line sits one tab deeper than the brace: for a brace after two tabs, the new lines
    // start with three.
    for (const std::string& line : lines)
        block += indent + "\t" + line + eol;
    // With the brace on its own line the cut is at the start of that line, so its indentation
    // stays in front of it. Otherwise the cut is at the brace, and a line end is added first so
    // that the block starts on a new line.
    std::string out(text.substr(0, own_line ? from : close));
    if (!own_line)
        out += eol;
    out += block;
    out += text.substr(own_line ? from : close);
    return out;
}

} // namespace

Result<std::optional<SteamUser>> most_recent_user(std::string_view loginusers) {
    auto top = TRY(parse_key_values(loginusers));
    const KeyValue* users = TRY(block_at(top, {"users"}));
    for (const KeyValue& user : users->children) {
        const std::string* recent = user.is_block() ? user.find_text("MostRecent") : nullptr;
        if (!recent || *recent != "1")
            continue;
        std::uint64_t id = 0;
        const char* first = user.key.data();
        const char* last = first + user.key.size();
        auto [end, error] = std::from_chars(first, last, id);
        // The whole key must be a number: trailing characters, an empty key and a value too big
        // for 64 bits are all refused. An id below the base is refused as well, as the subtraction
        // that follows would wrap round.
        if (error != std::errc() || end != last || id < kSteamIdBase)
            return fail(fmt::format("'{}' is not a SteamID64", user.key));
        // For example, 76561197960265729 gives account id 1.
        return SteamUser{user.key, static_cast<std::uint32_t>(id - kSteamIdBase)};
    }
    // A file in which nobody is marked is a success holding no user, not an error.
    return std::optional<SteamUser>();
}

// The folder is named after the account id, not the SteamID64: account 1 gives
// userdata/1/config/localconfig.vdf.
fs::path local_config_path(const fs::path& steam_root, const SteamUser& user) {
    return steam_root / "userdata" / path_from_utf8(std::to_string(user.account_id)) / "config" / "localconfig.vdf";
}

Result<std::string> launch_options(std::string_view local_config, std::string_view appid) {
    auto top = TRY(parse_key_values(local_config));
    const KeyValue* apps = TRY(apps_block(top));
    const KeyValue* app = apps->find(appid);
    const std::string* options = app && app->is_block() ? app->find_text("LaunchOptions") : nullptr;
    // An app that is absent, is not a block or has no launch options gives an empty text; only a
    // file that does not parse or lacks the apps block is an error. The text is copied because the
    // parsed tree ends with this function.
    return options ? *options : std::string();
}

// Only an assignment before the first %command% counts, since what follows it is passed to the
// game as arguments.
bool has_proton_override(std::string_view options) {
    const auto command = options.find(kCommand);
    if (command == std::string_view::npos)
        return false;
    auto assignment = find_assignment(options, command);
    if (!assignment)
        return false;
    for (std::string_view entry : split(assignment->value, ';'))
        if (entry_loads_ours(entry))
            return true;
    return false;
}

std::string with_proton_override(std::string_view options) {
    // Makes a second call harmless: options that already load our dll come back unchanged.
    if (has_proton_override(options))
        return std::string(options);
    const auto command = options.find(kCommand);
    if (command == std::string_view::npos) {
        // Text without %command% is what Steam passes to the game: it stays the game's arguments.
        const std::string_view arguments = trimmed(options);
        std::string out(kProtonLaunchOption);
        if (!arguments.empty())
            out += " " + std::string(arguments);
        return out;
    }
    auto assignment = find_assignment(options, command);
    // The assignment goes in front of everything, so "mangohud %command%" becomes
    // `WINEDLLOVERRIDES="winhttp=n,b" mangohud %command%`.
    if (!assignment)
        return fmt::format(R"(WINEDLLOVERRIDES="{}" {})", kOurEntry, options);
    // Other dlls keep their entries while winhttp is taken out wherever it appears, as none of its
    // entries had a fitting mode. "dxgi=n;winhttp=b" becomes "dxgi=n;" and then
    // "dxgi=n;winhttp=n,b".
    std::string merged;
    for (std::string_view entry : split(assignment->value, ';')) {
        std::string kept = without_winhttp(entry);
        if (kept.empty())
            continue;
        merged += kept + ";";
    }
    merged += kOurEntry;
    // The value keeps its quotes; a bare one gets double quotes, and any in it go, as the shell
    // would have taken them.
    const char quote = assignment->quote ? assignment->quote : '"';
    std::erase(merged, quote);
    std::string out(options.substr(0, assignment->begin));
    out += fmt::format("WINEDLLOVERRIDES={}{}{}", quote, merged, quote);
    out += options.substr(assignment->end);
    return out;
}

// The parsed tree only supplies positions; the edit is made on the original text, so everything
// outside the inserted or replaced part stays byte for byte.
Result<std::string> set_launch_options(std::string_view local_config, std::string_view appid,
                                       std::string_view options) {
    auto top = TRY(parse_key_values(local_config));
    const KeyValue* apps = TRY(apps_block(top));
    const std::string value = "\"" + escaped(options) + "\"";
    const KeyValue* app = apps->find(appid);
    if (app && !app->is_block())
        return fail(fmt::format("the app '{}' is not a block", appid));
    if (app) {
        if (const KeyValue* current = app->find("LaunchOptions")) {
            if (current->is_block())
                return fail("'LaunchOptions' is not a text");
            // The span covers the old value with its quotes, which is why the new value brings its
            // own.
            std::string out(local_config.substr(0, current->value_span.begin));
            out += value;
            out += local_config.substr(current->value_span.end);
            return out;
        }
        // A block's span ends one past its closing brace, so one less is the brace itself.
        return insert_before_brace(local_config, app->value_span.end - 1,
                                   {"\"LaunchOptions\"\t\t" + value});
    }
    const std::string key = "\"" + escaped(appid) + "\"";
    // The new app block goes at the end of the apps block. Every line gets the same indentation
    // from the insertion, so the inner line carries one more tab of its own.
    return insert_before_brace(local_config, apps->value_span.end - 1,
                               {key, "{", "\t\"LaunchOptions\"\t\t" + value, "}"});
}

} // namespace vorlen
