// The troubleshooting text. Everything in it comes from the state, the game folder and the log;
// the home folder and the user name are taken out last, over the whole text, so no line added
// later can leak them.
#include "app/troubleshooting.h"

#include "app/game_directories.h"
#include "app/steam_launch_option.h"
#include "data/steam_user_config.h"
#include "data/bepinex_log.h"
#include "data/game_setup.h"
#include "data/mod_switch.h"
#include "utils/files.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/text.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

// Builds a plain-text report in two halves. begin_troubleshooting turns the selected game's state
// into lines and records what the second half needs; finish_troubleshooting appends the log and
// Proton lines and passes the result through hide_home. The add_ functions append to one string
// handed along by reference, so the order of calls is the order of lines. The Proton advice also
// depends on what add_log returns. Without a game, or when its folder is missing, log_folder stays
// empty and the second half only hides names.
constexpr std::size_t kErrorLinesShown = 50;
// Enough of the log's end to hold the errors of the latest start without reading a huge log whole.
constexpr std::size_t kLinesSearchedForErrors = 20000;

// The end of the text ends a part too. Bytes from 0x80 up count as name characters, so a name
// going on with a non-ASCII UTF-8 letter is not taken for a shorter one. With home "/home/me", the
// text "/home/me2" stays as it is because '2' follows the match, while "/home/me/x" becomes "~/x".
bool ends_path_part(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return true;
    const char c = text[at];
    return !(is_alnum(c) || c == '.' || c == '_' || c == '-' || static_cast<unsigned char>(c) >= 0x80);
}

bool same_letters(std::string_view text, std::size_t at, std::string_view word) {
    // The length test comes first, so the substr after it stays within the text.
    return at + word.size() <= text.size() &&
           equals_ignoring_case(text.substr(at, word.size()), word);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Whether a path can start at `at`: not in the middle of a name or after a separator.
bool starts_path(std::string_view text, std::size_t at) {
    // The character before must be neither part of a name nor a separator: "(/home/me" can start a
    // path at the slash, "a/home/me" cannot.
    return at == 0 || (ends_path_part(text, at - 1) && !is_separator(text[at - 1]));
}

enum class Where { PathStart, AfterSeparator };

// Replaces `word` where it is a whole path part that begins a path or follows a separator.
std::string replace_parts(std::string_view text, std::string_view word, std::string_view with,
                          Where where) {
    // `word` must not be empty: an empty one would match without moving `i`, and the loop would
    // not end. hide_home checks this before it calls.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // Both tests look at the original text, not at `out`, so a replacement already written
        // never affects a later match.
        const bool starts = where == Where::PathStart ? starts_path(text, i)
                                                      : i > 0 && is_separator(text[i - 1]);
        if (starts && same_letters(text, i, word) && ends_path_part(text, i + word.size())) {
            out += with;
            i += word.size();
            continue;
        }
        out += text[i++];
    }
    return out;
}

// The order of the forms matters, as hide_home applies them in turn. The "Z:" forms must come
// first: a colon is no name character, so plain "/home/me" would also match inside "Z:/home/me"
// and leave "Z:~".
std::vector<std::string> home_forms(const fs::path& home) {
    std::string text = path_to_utf8(home);
    // A trailing separator would become part of the match and hide the home folder only where one
    // follows it. At least one character is kept, so a form is not empty.
    while (text.size() > 1 && is_separator(text.back()))
        text.pop_back();
    std::string slashes = text;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    std::string backslashes = text;
    std::replace(backslashes.begin(), backslashes.end(), '/', '\\');
    std::vector<std::string> forms{slashes, backslashes};
    // Proton shows the Linux root as drive Z: to the game, so BepInEx logs Z:\home\...
    if (text.starts_with('/'))
        forms.insert(forms.begin(), {"Z:" + backslashes, "Z:" + slashes});
    return forms;
}

// Observable text: keep word for word (the lines of the text, which players paste and tests read).
std::string on_off(bool on) { return on ? "on" : "off"; }

void add_mod_loader(std::string& text, const SetupGame& game) {
    if (!game.bep_in_ex) {
        text += "Mod loader: not installed\n";
        return;
    }
    const BepInExInfo& info = *game.bep_in_ex;
    text += fmt::format("Mod loader: BepInEx {}, {}, hash {}\n",
                        info.version ? info.version->to_string() : "(version unknown)",
                        info.enabled ? "enabled" : "disabled", info.hash.value_or("unknown"));
}

void add_mods(std::string& text, const SetupGame& game) {
    if (game.mods.empty()) {
        text += "Mods: none\n";
        return;
    }
    // Sorts the mods by id, so the list does not depend on the order of game.mods. The pointers
    // refer into `game`, which must stay unchanged while they are used.
    std::map<std::string, const InstalledMod*> sorted;
    for (const auto& [id, mod] : game.mods)
        sorted[id] = &mod;
    text += fmt::format("Mods ({}):\n", sorted.size());
    for (const auto& [id, mod] : sorted) {
        text += fmt::format("  {} ({}) {}, {}\n", mod->m.name, id, mod->version.to_string(),
                            on_off(mod_enabled_on_disk(game, id)));
    }
}

// parse_log_line sets level and source together, so the error lines passed here hold both; the
// fallbacks cover a continuation line, which has neither.
std::string shown_line(const LogLine& line) {
    return fmt::format("[{}: {}] {}", line.level.value_or(""), line.source.value_or(""), line.text);
}

// Returns whether the log shows that BepInEx ran.
bool add_log(std::string& text, const fs::path& game_folder) {
    // The outer result fails when the search for a log fails; the optional inside is empty when
    // there is no log file.
    auto found = read_latest_loader_run(game_folder);
    if (!found) {
        text += "Log: not read (" + found.error().to_string() + ")\n";
        return false;
    }
    if (!*found) {
        text += "Log: none (BepInEx has not written BepInEx/LogOutput.log)\n";
        return false;
    }
    const LoaderLog& latest = **found;
    const LogFileInfo& log = latest.file;
    // Rounded down to whole seconds because %S would otherwise print the clock's fractions as
    // well.
    text += fmt::format("Log: {}, last written {:%Y-%m-%d %H:%M:%S} UTC\n", path_to_utf8(log.path),
                        std::chrono::floor<std::chrono::seconds>(log.modified));
    // The file can be found and still fail to be read, so the run carries its own result.
    const Result<LoaderRun>& run = latest.run;
    if (!run) {
        text += "BepInEx ran: unknown (" + run.error().to_string() + ")\n";
        return false;
    }
    if (run->complete)
        text += fmt::format("BepInEx ran: yes, {} plugins loaded\n", run->plugins.size());
    else
        text += "BepInEx ran: no, its latest start did not reach \"Chainloader startup complete\"\n";
    // Also listed for a start that did not complete, which shows how far it got.
    for (const LoadedPlugin& plugin : run->plugins)
        text += fmt::format("  {} {}\n", plugin.name, plugin.version);

    // The count below covers the latest start, while these lines are the newest ones within the
    // searched end of the log. With 70 errors the text says 70 and shows 50 lines. If this read
    // fails, only the lines are left out.
    auto errors = read_last_error_lines(log.path, kLinesSearchedForErrors, kErrorLinesShown);
    text += fmt::format("Errors at the latest start: {}\n", run->errors);
    if (errors && !errors->empty())
        text += fmt::format("Last error lines ({}):\n", errors->size());
    if (errors)
        for (const LogLine& line : *errors)
            text += "  " + shown_line(line) + "\n";
    return run->complete;
}

// Needs start.log_folder to be set, since it is dereferenced without a check. `ran` is add_log's
// result, which is also false when the log is absent or could not be read.
void add_proton_advice(std::string& text, const TroubleshootingStart& start, bool ran) {
    if (platform::os() != platform::Os::Linux)
        return;
    const bool loader_installed = start.loader_installed;
    const LaunchOptionStatus status = launch_option_status(start.appid, *start.log_folder);
    // Stays false when the launch options could not be read.
    bool in_place = false;
    if (status.supported) {
        text += fmt::format("Runs: {}\n", describe_proton(status.proton));
        if (status.options) {
            in_place = has_proton_override(*status.options);
            text += fmt::format("Steam launch options: {} ({})\n", status.options->empty() ? "none" : *status.options,
                                in_place ? "the Proton override is in place" : "without the Proton override");
        } else {
            text += fmt::format("Steam launch options: not read ({})\n", status.problem.value_or("unknown"));
        }
    }
    // The first case that holds wins: a missing loader makes the option irrelevant, and a
    // completed start proves it is not needed, whatever the launch options say.
    if (!loader_installed)
        text += "Proton launch option: not relevant while the mod loader is not installed\n";
    else if (ran)
        text += "Proton launch option: not needed, BepInEx ran\n";
    else if (in_place)
        text += "Proton launch option: in place, so the cause is elsewhere (the mod loader's switch, its files)\n";
    else
        text += fmt::format("Proton launch option: likely the cure; the game's Steam launch "
                            "options must hold {}\n",
                            kProtonLaunchOption);
}

} // namespace

std::string hide_home(std::string_view text, const std::optional<fs::path>& home,
                      const std::optional<std::string>& user) {
    std::string out(text);
    // A home of a single character, such as "/", names no user and is skipped.
    if (home && !home->empty() && path_to_utf8(*home).size() > 1) {
        // Done before the user name, because the home folder usually contains it: with
        // "/home/<user>" already written, the home forms would no longer match.
        for (const std::string& form : home_forms(*home))
            out = replace_parts(out, form, "~", Where::PathStart);
    }
    // Only after a separator, so a user called "mod" changes "/media/mod/x" to "/media/<user>/x"
    // but leaves the word "mod" in other lines alone.
    if (user && !user->empty())
        out = replace_parts(out, *user, "<user>", Where::AfterSeparator);
    return out;
}

namespace {

std::string store_line(const App& app, const SetupGame& game) {
    auto found = find_candidate(find_game_candidates(app), install_dir(game));
    if (!found)
        return "Store: not found by store discovery\n";
    return fmt::format("Store: {} (found in {})\n", store_name(found->store), found->found_in);
}

} // namespace

TroubleshootingStart begin_troubleshooting(const App& app) {
    TroubleshootingStart start;
    start.text = fmt::format("vorlen {} on {}\n", program_version().to_string(), platform::os_description());
    const SetupGame* game = app.selected_game();
    if (!game) {
        start.text += "Game: none set up\n";
        return start;
    }
    // A stored relative path counts as missing: it is never looked up in our working folder.
    const bool exists = install_path_exists(*game) && is_existing_directory(install_dir(*game));
    start.text += fmt::format("Game: {}\n", game->game.name);
    if (exists)
        start.text += store_line(app, *game);
    start.text += fmt::format("Folder: {}{}\n", game->install_path, exists ? "" : " (missing)");
    add_mod_loader(start.text, *game);
    add_mods(start.text, *game);
    start.loader_installed = game->bep_in_ex.has_value();
    start.appid = game->game.appid;
    // Set only for an existing folder; finish_troubleshooting takes an empty value as the sign to
    // add neither log nor Proton lines.
    if (exists)
        start.log_folder = install_dir(*game);
    else
        start.text += "Log: not read, the game folder is missing\n";
    return start;
}

std::string finish_troubleshooting(const TroubleshootingStart& start) {
    std::string text = start.text;
    // add_log is an argument here, so it runs before the body of add_proton_advice: its lines come
    // first and its result is ready for the advice.
    if (start.log_folder)
        add_proton_advice(text, start, add_log(text, *start.log_folder));
    return hide_home(text, platform::home_folder(), platform::user_name());
}

// The temporary start lives until finish_troubleshooting has returned, so passing it by reference
// is fine.
std::string troubleshooting_text(const App& app) { return finish_troubleshooting(begin_troubleshooting(app)); }

} // namespace vorlen
