// BepInEx's LogOutput.log: lines, the tail of a large file, which file, and the "ran" rule, over
// logs that real BepInEx installs wrote.
#include "data/bepinex_log.h"

#include "data/realworld.h"
#include "support/test_support.h"

#include <fmt/format.h>

#include <fstream>
#include <functional>

namespace vorlen {
namespace {

using testing::IsOk;
using testing::lines_of;
using testing::read_file;
using testing::realworld_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
using std::chrono::system_clock;

// Checks how a BepInEx log is parsed, summed up and located. Single lines go through
// parse_log_line, read_loader_run boils a whole file down to completion, plugins and an error
// count, and read_last_log_lines is compared with a plain parse of the same lines.
// find_bepinex_log picks a file, and ran_since weighs its modification time and the run's result
// against a start time. The real logs are only read; altered or made-up ones are written to
// temporary folders.
const fs::path kValheim = realworld_file("bepinex_log/valheim_5.4.10_LogOutput.log");
const fs::path kNoChainloader =
    realworld_file("bepinex_log/issue_bepinex-140_5.3_preloader_without_chainloader.log");
const fs::path kNotAPlugin = realworld_file("bepinex_log/issue_bepinex-108_5.0_could_not_load_as_plugin.log");
const fs::path kHeaderWithDate = realworld_file("bepinex_log/issue_coderebirth-68_5.4.21_header_with_date.log");
const fs::path kFallback = realworld_file("bepinex_log/issue_bepinex-1044_5.4.22_logfile_fallback.log");

// The value expected for a line with a valid header. Level and source are set even when the text
// after the bracket is empty.
LogLine entry(std::string level, std::string source, std::string text) {
    return LogLine{std::move(level), std::move(source), std::move(text)};
}
// Both optionals stay empty, which is how the parser marks a line without a valid header. The text
// is then the whole line, brackets included.
LogLine continuation(std::string text) { return LogLine{std::nullopt, std::nullopt, std::move(text)}; }

// Padding around level and source is stripped and a trailing carriage return is dropped: "[Error
// :   BepInEx] " gives "Error" and "BepInEx". A line that breaks the header form at one point,
// such as an unknown level or a missing closing bracket, comes back uncut as a continuation.
TEST(BepInExLogLine, splits_level_source_and_text) {
    struct Case {
        std::string_view line;
        LogLine expected;
    };
    const Case cases[] = {
        {"[Info   :   BepInEx] Loading [Clock Mod 0.8.4]", entry("Info", "BepInEx", "Loading [Clock Mod 0.8.4]")},
        {"[Warning:   SlimVML] Skipping 0Harmony.dll since it's in ignore list",
         entry("Warning", "SlimVML", "Skipping 0Harmony.dll since it's in ignore list")},
        {"[Error  :   BepInEx] Could not load \"HCSLoader.dll\" as a plugin!",
         entry("Error", "BepInEx", "Could not load \"HCSLoader.dll\" as a plugin!")},
        // Sources wider than the 10 columns are neither padded nor cut; some hold spaces.
        {"[Info   :HookGenPatcher] Already ran for this version, reusing that file.",
         entry("Info", "HookGenPatcher", "Already ran for this version, reusing that file.")},
        {"[Info   :Custom Raids] Loading configurations...", entry("Info", "Custom Raids", "Loading configurations...")},
        // A message that itself starts with brackets keeps them.
        {"[Message:   MonoMod] [Main] Scanning for mods in directory.",
         entry("Message", "MonoMod", "[Main] Scanning for mods in directory.")},
        {"[Message:   BepInEx] BepInEx 5.4.21.0 - Lethal Company (6/2/2025 11:29:04 PM)",
         entry("Message", "BepInEx", "BepInEx 5.4.21.0 - Lethal Company (6/2/2025 11:29:04 PM)")},
        {"[Message:   BepInEx] Chainloader ready\r", entry("Message", "BepInEx", "Chainloader ready")},
        {"[Info   :   BepInEx] ", entry("Info", "BepInEx", "")},
        // Lines of a multi-line message.
        {"1 postfixes:", continuation("1 postfixes:")},
        {"* static void ClockMod.BepInExPlugin+Awake_Patch::Postfix()",
         continuation("* static void ClockMod.BepInExPlugin+Awake_Patch::Postfix()")},
        {"", continuation("")},
        {"[Main] Scanning: for mods", continuation("[Main] Scanning: for mods")},
        {"[Verbose:  X] not a level", continuation("[Verbose:  X] not a level")},
        {"[Info   :   BepInEx no bracket", continuation("[Info   :   BepInEx no bracket")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_log_line(c.line), c.expected);
    }
}

TEST(BepInExLogRun, sums_up_real_logs) {
    struct Case {
        fs::path file;
        bool complete;
        std::size_t plugins;
        int errors;
    };
    // Completion and errors are independent: kNotAPlugin reaches the end of loading with four
    // errors, while kNoChainloader has none and is still incomplete.
    const Case cases[] = {
        {kValheim, true, 18, 0},
        // Injected, but the chainloader never started.
        {kNoChainloader, false, 0, 0},
        // BepInEx 5.0: four files that are not plugins, then the end of loading.
        {kNotAPlugin, true, 0, 4},
        {kHeaderWithDate, false, 0, 0},
        {kFallback, false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        auto run = read_loader_run(c.file);
        ASSERT_THAT(run, IsOk());
        EXPECT_EQ(run->complete, c.complete);
        EXPECT_EQ(run->plugins.size(), c.plugins);
        EXPECT_EQ(run->errors, c.errors);
    }

    auto valheim = read_loader_run(kValheim);
    ASSERT_THAT(valheim, IsOk());
    // Plugins keep the order of the log. Names may hold spaces, so the version is what follows the
    // last one: "Clock Mod 0.8.4" splits into "Clock Mod" and "0.8.4".
    EXPECT_EQ(valheim->plugins.front(), (LoadedPlugin{"Clock Mod", "0.8.4"}));
    EXPECT_EQ(valheim->plugins[7], (LoadedPlugin{"Use Equipment in Water", "0.2.1.0"}));
    EXPECT_EQ(valheim->plugins.back(), (LoadedPlugin{"Vortex Worlds", "1.0.1"}));
}

// The newline added between the two logs matters: without it the second log's first line would be
// glued to the cut line before it.
TEST(BepInExLogRun, an_appended_log_counts_its_latest_start) {
    TempDir tmp;
    const std::string valheim = read_file(kValheim);
    const std::string stopped = read_file(kNoChainloader);

    // The valheim log's last line is cut off, as a copy taken while the game ran.
    write_file(tmp / "complete_then_stopped.log", valheim + "\n" + stopped);
    auto run = read_loader_run(tmp / "complete_then_stopped.log");
    ASSERT_THAT(run, IsOk());
    // The first part alone gives a complete run with 18 plugins, so both values here must come
    // from the later start.
    EXPECT_FALSE(run->complete);
    EXPECT_TRUE(run->plugins.empty());

    // Errors of the earlier start no longer count either.
    write_file(tmp / "errors_then_complete.log", read_file(kFallback) + stopped + valheim);
    // The order is one error, then a stopped start, then a complete one. Zero errors together with
    // 18 plugins shows that a new start clears what was counted before it.
    run = read_loader_run(tmp / "errors_then_complete.log");
    ASSERT_THAT(run, IsOk());
    EXPECT_TRUE(run->complete);
    EXPECT_EQ(run->plugins.size(), 18u);
    EXPECT_EQ(run->errors, 0);
}

TEST(BepInExLogRun, reads_windows_line_ends_a_byte_order_mark_and_huge_lines) {
    TempDir tmp;
    // The mark sits directly before the first bracket, so a reader that kept it would see a first
    // line that does not begin with "[".
    std::string crlf = "\xEF\xBB\xBF";
    for (const auto& line : lines_of(read_file(kNotAPlugin)))
        crlf += line + "\r\n";
    write_file(tmp / "crlf.log", crlf);
    auto run = read_loader_run(tmp / "crlf.log");
    ASSERT_THAT(run, IsOk());
    EXPECT_TRUE(run->complete);
    // The same count as for the file with its own line ends.
    EXPECT_EQ(run->errors, 4);

    // A line far longer than the read buffer, then the end of loading.
    write_file(tmp / "long.log", "[Error  :   BepInEx] " + std::string(300'000, 'x') +
                                     "\n[Info   :   BepInEx] Loading [A B 1.0]\n"
                                     "[Message:   BepInEx] Chainloader startup complete");
    run = read_loader_run(tmp / "long.log");
    ASSERT_THAT(run, IsOk());
    EXPECT_TRUE(run->complete);
    // The 300,000-character line counts as one error, however many buffers it fills. The last line
    // has no newline, yet it must still mark the run complete.
    EXPECT_EQ(run->errors, 1);
    EXPECT_EQ(run->plugins, (std::vector<LoadedPlugin>{{"A B", "1.0"}}));
}

TEST(BepInExLogRun, a_missing_file_is_an_error_naming_it) {
    TempDir tmp;
    auto run = read_loader_run(tmp / "LogOutput.log");
    ASSERT_FALSE(run);
    // Only the start is compared, because the reason after the colon comes from the system and
    // differs between platforms.
    EXPECT_THAT(run.error().to_string(),
                ::testing::StartsWith("Failed to open '" + (tmp / "LogOutput.log").string() + "': "));
}

// The plain reference for the tail reader: it has all lines in memory and parses just the last
// `count` of them.
std::vector<LogLine> expected_tail(const std::vector<std::string>& lines, std::size_t count) {
    std::vector<LogLine> tail;
    // The sizes are compared before subtracting because std::size_t would wrap below zero. With
    // 853 lines, a count of 100 starts at index 753, and a count of 10,000 starts at 0.
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        tail.push_back(parse_log_line(lines[i]));
    return tail;
}

TEST(BepInExLogTail, gives_the_last_physical_lines) {
    const auto lines = lines_of(read_file(kValheim));
    // Pins the line count that the edge cases below rest on: 852 leaves out one line, 853 takes
    // them all, and 10,000 asks for more than there are.
    ASSERT_EQ(lines.size(), 853u);
    for (std::size_t count : {1u, 2u, 3u, 100u, 852u, 853u, 10'000u}) {
        SCOPED_TRACE(count);
        auto tail = read_last_log_lines(kValheim, count);
        ASSERT_THAT(tail, IsOk());
        EXPECT_EQ(*tail, expected_tail(lines, count));
    }
    // The cut last line, an empty continuation line, and the entry before them.
    auto tail = read_last_log_lines(kValheim, 3);
    ASSERT_THAT(tail, IsOk());
    EXPECT_EQ((*tail)[1], continuation(""));
    // The text ends in "(in" because the file does. A cut line with a whole header is still an
    // entry.
    EXPECT_EQ((*tail)[2], entry("Info", "HarmonyX", "Running ILHook manipulator on void Player::UseHotbarItem(in"));
    // Asking for no lines is valid and gives an empty list, not an error.
    EXPECT_EQ(read_last_log_lines(kValheim, 0).value(), std::vector<LogLine>{});
}

TEST(BepInExLogTail, crosses_read_pieces_and_drops_the_byte_order_mark) {
    TempDir tmp;
    struct Case {
        std::string name;
        std::string text;
    };
    std::string many;
    for (size_t i = 0; i < 3000; ++i)
        many += fmt::format("[Info   :   BepInEx] line {} {}\n", i, std::string(i % 97, '.'));
    const Case cases[] = {
        {"many", many},
        {"bom", "\xEF\xBB\xBF[Message:   BepInEx] BepInEx 5.4.4.0 - Desperados III\r\nsecond\r\n"},
        {"long_last_line", "first\n" + std::string(200'000, 'y')},
        {"empty_lines", "\n\n\n"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(tmp / c.name, c.text);
        std::string_view without_bom = c.text;
        if (without_bom.starts_with("\xEF\xBB\xBF"))
            without_bom.remove_prefix(3);
        const auto lines = lines_of(without_bom);
        for (std::size_t count : {1u, 2u, 1500u, 2999u, 5000u}) {
            SCOPED_TRACE(count);
            auto tail = read_last_log_lines(tmp / c.name, count);
            ASSERT_THAT(tail, IsOk());
            EXPECT_EQ(*tail, expected_tail(lines, count));
        }
    }
}

TEST(BepInExLogTail, reads_only_the_end_of_a_huge_file) {
    // 8 GiB of hole, then a few lines: reading all of it would take the memory and time of
    // 8 GiB; the tail needs one piece.
    TempDir tmp;
    const fs::path file = tmp / "LogOutput.log";
    {
        // Creates the empty file, because resize_file needs an existing one. The inner scope
        // closes the stream before the size changes.
        std::ofstream out(file, std::ios::binary);
    }
    constexpr std::uintmax_t kHole = 8ull << 30;
    std::error_code ec;
    fs::resize_file(file, kHole, ec);
    // A file system that cannot make a file this large skips the test instead of failing it.
    if (ec)
        GTEST_SKIP() << "no sparse files here: " << ec.message();
    {
        // Append mode keeps the hole; opening for plain output would truncate the file to nothing.
        std::ofstream out(file, std::ios::binary | std::ios::app);
        // The leading newline ends the line of zero bytes that the hole forms. Without it the
        // first entry would be the end of an 8 GiB line.
        out << "\n[Info   :   BepInEx] Loading [A 1.0]\n[Message:   BepInEx] Chainloader startup complete\n";
    }
    auto tail = read_last_log_lines(file, 2);
    ASSERT_THAT(tail, IsOk());
    EXPECT_EQ(*tail, (std::vector<LogLine>{entry("Info", "BepInEx", "Loading [A 1.0]"),
                                           entry("Message", "BepInEx", "Chainloader startup complete")}));
}

// Beyond the last kLogTailBytes nothing is read: a line that starts before them shows its last
// kCutLineBytes, on a character boundary.
TEST(BepInExLogTail, a_line_longer_than_the_tail_shows_its_end) {
    TempDir tmp;
    const std::string ascii = [] {
        std::string text;
        for (int k = 0; text.size() < kLogTailBytes + 3 * kCutLineBytes; ++k)
            text += fmt::format("{:09},", k);
        return text;
    }();
    std::string euros;
    while (euros.size() < kLogTailBytes + kCutLineBytes)
        euros += "\xE2\x82\xAC";
    struct Case {
        std::string name;
        std::string text;
        std::size_t count;
        std::vector<LogLine> expected;
    };
    const std::string cut_ascii = ascii.substr(ascii.size() - kCutLineBytes);
    // 64 KiB is not a whole number of three-byte characters: the partial one is left out.
    const std::string cut_euros = euros.substr(euros.size() - kCutLineBytes / 3 * 3);
    const Case cases[] = {
        {"one endless line", ascii, 5, {continuation(cut_ascii)}},
        {"endless, with a line feed at the end", ascii + "\n", 5, {continuation(cut_ascii)}},
        {"endless, then whole lines", ascii + "\n[Info   :   BepInEx] after\n", 5,
         {continuation(cut_ascii), entry("Info", "BepInEx", "after")}},
        {"endless, then whole lines, fewer asked", ascii + "\n[Info   :   BepInEx] after\n", 1,
         {entry("Info", "BepInEx", "after")}},
        {"characters of three bytes", euros, 1, {continuation(cut_euros)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(tmp / "LogOutput.log", c.text);
        auto tail = read_last_log_lines(tmp / "LogOutput.log", c.count);
        ASSERT_THAT(tail, IsOk());
        EXPECT_EQ(*tail, c.expected);
    }
}

// A start counts from where the tail begins; a line the tail's start cuts in two is not a line.
TEST(BepInExLogRun, reads_only_the_tail_of_a_huge_log) {
    TempDir tmp;
    const std::string old_run = "[Message:   BepInEx] BepInEx 5.4.4.0 - Desperados III\n"
                                "[Info   :   BepInEx] Loading [Old 1.0]\n"
                                "[Message:   BepInEx] Chainloader startup complete\n";
    const std::string cut = "[Error  :   BepInEx] cut\n";
    const std::string new_run = "[Info   :   BepInEx] Loading [New 2.0]\n";
    // The tail is exactly `cut`, continuation lines and a plugin of the latest start, whose
    // beginning lies before the tail with the plugin of the earlier one.
    std::string filler(kLogTailBytes - cut.size() - new_run.size(), 'f');
    filler.back() = '\n';
    struct Case {
        std::string name;
        std::string before_tail;
        int errors;
    };
    const Case cases[] = {
        {"the tail starts inside a line", old_run + "pad", 0},
        {"the tail starts with a line", old_run + "pad\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(tmp / "LogOutput.log", c.before_tail + cut + filler + new_run);
        auto run = read_loader_run(tmp / "LogOutput.log");
        ASSERT_THAT(run, IsOk());
        EXPECT_EQ(run->errors, c.errors);
        EXPECT_EQ(run->plugins, (std::vector<LoadedPlugin>{{"New", "2.0"}}));
        EXPECT_FALSE(run->complete);
    }

    // Without a new start in the tail, what the tail holds is what counts.
    write_file(tmp / "LogOutput.log", old_run + std::string(kLogTailBytes, '\n') +
                                          "[Message:   BepInEx] Chainloader startup complete\n");
    auto run = read_loader_run(tmp / "LogOutput.log");
    ASSERT_THAT(run, IsOk());
    EXPECT_TRUE(run->complete);
    EXPECT_TRUE(run->plugins.empty());
}

// An unchanged log is not read again, and a change to any of what makes it the same file reads
// it anew. Each change below keeps the other three, so a cache that ignored it would answer the
// earlier run.
TEST(BepInExLogRun, reads_a_log_anew_whenever_it_is_no_longer_the_same_file) {
    TempDir tmp;
    const std::string head = "[Message:   BepInEx] BepInEx 5.4.4.0 - Desperados III\n" + std::string(5000, '\n');
    const std::string first = head + "[Info   :   BepInEx] Loading [Aaa 1.0]\n";
    const std::string second = head + "[Info   :   BepInEx] Loading [Bbb 1.0]\n";
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
    auto write_at = [&](const fs::path& file, const std::string& text, fs::file_time_type time) {
        write_file(file, text);
        fs::last_write_time(file, time);
    };
    auto plugin = [](const fs::path& file) {
        auto run = read_loader_run(file);
        return run && run->plugins.size() == 1 ? run->plugins.front().name : std::string("?");
    };
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        {"its size", [&](const fs::path& file) { write_at(file, second + "\n", when); }},
        {"its modification time",
         [&](const fs::path& file) { write_at(file, second, when + std::chrono::seconds(1)); }},
        {"its first 4 KiB",
         [&](const fs::path& file) {
             std::string text = second;
             text[10] = 'X';
             write_at(file, text, when);
         }},
        {"the file itself",
         [&](const fs::path& file) {
             const fs::path other = file.parent_path() / "new.log";
             write_at(other, second, when);
             fs::rename(other, file);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = tmp / ("LogOutput-" + c.name + ".log");
        write_at(file, first, when);
        EXPECT_EQ(plugin(file), "Aaa");
        EXPECT_EQ(plugin(file), "Aaa");
        c.change(file);
        EXPECT_EQ(plugin(file), "Bbb");
    }
}

TEST(BepInExLogRun, takes_a_log_as_grown_only_when_the_same_file_got_longer) {
    const auto t = system_clock::now();
    const LogSnapshot before{"file 1", 100, t, "head"};
    struct Case {
        std::string name;
        LogSnapshot now;
        bool grown;
    };
    const Case cases[] = {
        {"longer, written later", {"file 1", 150, t + std::chrono::seconds(1), "head"}, true},
        {"longer, same time", {"file 1", 101, t, "head"}, true},
        {"as long", {"file 1", 100, t + std::chrono::seconds(1), "head"}, false},
        {"shorter", {"file 1", 99, t + std::chrono::seconds(1), "head"}, false},
        {"written earlier", {"file 1", 150, t - std::chrono::seconds(1), "head"}, false},
        {"another first 4 KiB", {"file 1", 150, t + std::chrono::seconds(1), "other"}, false},
        {"another file", {"file 2", 150, t + std::chrono::seconds(1), "head"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(log_may_have_grown(before, c.now), c.grown);
    }
}

// A poll after lines were added reads on from the last read; a restart that rewrote the same
// first lines into a longer log is read anew, and so is one whose added part is too large.
TEST(BepInExLogRun, reads_on_after_appended_lines_and_anew_after_a_restart) {
    TempDir tmp;
    const fs::path file = tmp / "LogOutput.log";
    const std::string head = "[Message:   BepInEx] BepInEx 5.4.4.0 - Desperados III\n" + std::string(5000, '\n');
    auto append = [&](const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::app) << text;
    };
    auto names = [](const Result<LoaderRun>& run) {
        std::vector<std::string> found;
        if (run)
            for (const auto& plugin : run->plugins)
                found.push_back(plugin.name);
        return found;
    };
    write_file(file, head + "[Info   :   BepInEx] Loading [Aaa 1.0]\n[Error  :   BepInEx] half");
    auto run = read_loader_run(file);
    EXPECT_EQ(names(run), (std::vector<std::string>{"Aaa"}));
    EXPECT_EQ(run->errors, 1); // the unfinished last line counts

    // The unfinished line is finished, a plugin and a new start's lines follow.
    append(" written\n[Info   :   BepInEx] Loading [Bbb 2.0]\n");
    run = read_loader_run(file);
    EXPECT_EQ(names(run), (std::vector<std::string>{"Aaa", "Bbb"}));
    EXPECT_EQ(run->errors, 1);
    append("[Message:   BepInEx] Chainloader startup complete\n");
    run = read_loader_run(file);
    EXPECT_TRUE(run->complete);
    append("[Message:   BepInEx] BepInEx 5.4.4.0 - Desperados III\n[Info   :   BepInEx] Loading [Ccc 1.0]\n");
    run = read_loader_run(file);
    EXPECT_EQ(names(run), (std::vector<std::string>{"Ccc"}));
    EXPECT_FALSE(run->complete);
    EXPECT_EQ(run->errors, 0);

    // BepInEx starts again: the same first lines, then more than before.
    const auto later = fs::last_write_time(file) + std::chrono::seconds(2);
    write_file(file, head + "[Info   :   BepInEx] Loading [Ddd 1.0]\n" + std::string(20000, '\n') +
                         "[Info   :   BepInEx] Loading [Eee 1.0]\n");
    fs::last_write_time(file, later);
    EXPECT_EQ(names(read_loader_run(file)), (std::vector<std::string>{"Ddd", "Eee"}));

    // More added than a read takes: the tail alone counts, as for a log read the first time.
    append(std::string(kLogTailBytes, '\n') + "[Info   :   BepInEx] Loading [Fff 1.0]\n");
    EXPECT_EQ(names(read_loader_run(file)), (std::vector<std::string>{"Fff"}));

    // A start that began before the tail: a line at the tail's first byte drops out of it when a
    // line is added, as it would for a log read the first time.
    const std::string edge = "[Info   :   BepInEx] Loading [Edge 1.0]\n";
    write_file(file, head + "[Info   :   BepInEx] Loading [Old 1.0]\n" + edge +
                         std::string(kLogTailBytes - edge.size(), '\n'));
    EXPECT_EQ(names(read_loader_run(file)), (std::vector<std::string>{"Edge"}));
    append("[Info   :   BepInEx] Loading [Late 1.0]\n");
    EXPECT_EQ(names(read_loader_run(file)), (std::vector<std::string>{"Late"}));
}

// The last error lines among the lines searched, and after a restart those of the new log.
TEST(BepInExLogRun, gathers_the_last_error_lines_anew_when_the_log_changed) {
    TempDir tmp;
    const fs::path file = tmp / "LogOutput.log";
    auto texts = [](const Result<std::vector<LogLine>>& lines) {
        std::vector<std::string> found;
        if (lines)
            for (const auto& line : *lines)
                found.push_back(*line.level + " " + line.text);
        return found;
    };
    write_file(file, "[Error  :   BepInEx] one\n[Info   :   BepInEx] fine\n[Fatal  :   BepInEx] two\n"
                     "[Warning:   BepInEx] not counted\n[Error  :   BepInEx] three\n");
    EXPECT_EQ(texts(read_last_error_lines(file, 100, 2)), (std::vector<std::string>{"Fatal two", "Error three"}));
    EXPECT_EQ(texts(read_last_error_lines(file, 2, 50)), (std::vector<std::string>{"Error three"}));
    EXPECT_EQ(texts(read_last_error_lines(file, 100, 50)),
              (std::vector<std::string>{"Error one", "Fatal two", "Error three"}));
    // Rewritten at the same size and time: the first 4 KiB tell it apart.
    const auto when = fs::last_write_time(file);
    write_file(file, "[Error  :   BepInEx] uno\n[Info   :   BepInEx] fine\n[Fatal  :   BepInEx] dos\n"
                     "[Warning:   BepInEx] not counted\n[Error  :   BepInEx] tres\n");
    fs::last_write_time(file, when);
    EXPECT_EQ(texts(read_last_error_lines(file, 100, 50)),
              (std::vector<std::string>{"Error uno", "Fatal dos", "Error tres"}));
    EXPECT_THAT(read_last_error_lines(tmp / "missing.log", 100, 50), ::testing::Not(IsOk()));
}

void touch(const fs::path& file, fs::file_time_type when) {
    write_file(file, "[Message:   BepInEx] Chainloader startup complete\n");
    // Must follow the write, which sets the modification time itself.
    fs::last_write_time(file, when);
}

TEST(BepInExLogFile, takes_the_newest_of_the_fallback_names) {
    const auto now = fs::file_time_type::clock::now();
    const auto older = now - std::chrono::hours(1);
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, fs::file_time_type>> files;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"the usual file", {{"LogOutput.log", now}}, "LogOutput.log"},
        {"a fallback written later", {{"LogOutput.log", older}, {"LogOutput.log.2", now}}, "LogOutput.log.2"},
        {"a stale fallback", {{"LogOutput.log", now}, {"LogOutput.log.1", older}}, "LogOutput.log"},
        {"only the last fallback", {{"LogOutput.log.4", older}}, "LogOutput.log.4"},
        {"same time", {{"LogOutput.log.3", now}, {"LogOutput.log", now}}, "LogOutput.log"},
        {"not a BepInEx name", {{"LogOutput.log.5", now}, {"LogOutput.txt", now}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir game;
        fs::create_directories(game / "BepInEx");
        for (const auto& [name, when] : c.files)
            touch(game / "BepInEx" / name, when);
        auto found = find_bepinex_log(game.path());
        ASSERT_THAT(found, IsOk());
        ASSERT_EQ(found->has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ((*found)->path, game / "BepInEx" / *c.expected);
        }
    }

    // A folder of that name is not a log.
    TempDir game;
    fs::create_directories(game / "BepInEx" / "LogOutput.log");
    EXPECT_FALSE(find_bepinex_log(game.path()).value());
}

// A link is never followed, even to a log inside the game folder: what it names is not decided
// by the folder it is in. A fallback name that is no plain file is passed over.
TEST(BepInExLogFile, refuses_a_log_that_is_no_plain_file) {
    TempDir game;
    const fs::path folder = game / "BepInEx";
    touch(folder / "LogOutput.log.1", fs::file_time_type::clock::now());
    fs::create_symlink(folder / "LogOutput.log.1", folder / "LogOutput.log.2");
    auto found = find_bepinex_log(game.path());
    ASSERT_THAT(found, IsOk());
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->path, folder / "LogOutput.log.1");

    fs::create_symlink(folder / "LogOutput.log.1", folder / "LogOutput.log");
    const std::string refused = "Failed to read '" + (folder / "LogOutput.log").string() +
                                "': it is a link; vorlen reads only plain files in the game folder";
    EXPECT_THAT(find_bepinex_log(game.path()), testing::FailsWith(refused));
    EXPECT_THAT(read_latest_loader_run(game.path()), testing::FailsWith(refused));
    EXPECT_THAT(read_last_log_lines(folder / "LogOutput.log", 5), testing::FailsWith(refused));
    EXPECT_THAT(read_loader_run(folder / "LogOutput.log"), testing::FailsWith(refused));
}

TEST(BepInExLogFile, ran_since_needs_a_newer_log_that_reached_the_end_of_loading) {
    TempDir game;
    const fs::path file = game / "BepInEx" / "LogOutput.log";
    touch(file, fs::file_time_type::clock::now());
    auto found = find_bepinex_log(game.path());
    ASSERT_THAT(found, IsOk());
    auto log = *found;
    ASSERT_TRUE(log);
    EXPECT_LE(log->modified, system_clock::now());
    EXPECT_GT(log->modified, system_clock::now() - std::chrono::minutes(1));

    const LoaderRun complete{.complete = true, .plugins = {}, .errors = 0};
    const LoaderRun stopped{.complete = false, .plugins = {}, .errors = 0};
    const auto before = log->modified - std::chrono::seconds(5);
    const auto after = log->modified + std::chrono::seconds(5);
    EXPECT_TRUE(ran_since(*log, complete, before));
    EXPECT_TRUE(ran_since(*log, complete, log->modified));
    EXPECT_FALSE(ran_since(*log, complete, after));
    EXPECT_FALSE(ran_since(*log, stopped, before));

    EXPECT_EQ(unix_ms(system_clock::time_point(std::chrono::seconds(1'700'000'000))), 1'700'000'000'000);
}

} // namespace
} // namespace vorlen
