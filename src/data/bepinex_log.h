// Reading BepInEx's own log (BepInEx/LogOutput.log) while the game may still be writing it:
// which file, its lines, the tail of a large log, and whether a start of the game reached the end
// of BepInEx's plugin loading.
//
// Every read goes through platform::open_shared_read, so the game can go on writing (or replace
// the file) while vorlen reads.
#pragma once

#include "utils/error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

/// One physical line of the log. An entry is written as "[Level  : Source] text"; a message with
/// line breaks goes on over the following lines without that prefix, and those continuation
/// lines have no level and no source.
struct LogLine {
    std::optional<std::string> level;  // "Info", "Error", ... without the padding
    std::optional<std::string> source; // "BepInEx", "HookGenPatcher", "Custom Raids", ...
    std::string text;

    bool operator==(const LogLine&) const = default;
};

/// Splits one physical line (without its line break; a trailing CR is dropped).
LogLine parse_log_line(std::string_view line);

/// A plugin named by a "Loading [<name> <version>]" line.
struct LoadedPlugin {
    std::string name;
    std::string version;

    bool operator==(const LoadedPlugin&) const = default;
};

/// The log BepInEx writes in a game folder and when it was last written.
struct LogFileInfo {
    std::filesystem::path path;
    std::chrono::system_clock::time_point modified;
};

/// The log of the latest start in `game_dir`: BepInEx/LogOutput.log, or, when a newer one exists,
/// one of LogOutput.log.1 to .4 (BepInEx writes those when LogOutput.log is held open by another
/// instance of the game). Empty when there is none (a folder of that name is none). Only a plain
/// file counts: a LogOutput.log that is a link (never followed: it may lead anywhere), a named
/// pipe or a device fails with "Failed to read '<file>': <reason>; vorlen reads only plain files in
/// the game folder", and such a fallback name is passed over.
[[nodiscard]] Result<std::optional<LogFileInfo>> find_bepinex_log(const std::filesystem::path& game_dir);

/// How much of a log's end is read at most: a longer log is read from there on.
inline constexpr std::uint64_t kLogTailBytes = 16 * 1024 * 1024;
/// How much of a line that begins before that end is shown: its last bytes.
inline constexpr std::size_t kCutLineBytes = 64 * 1024;

/// The last `count` physical lines of `file`, oldest first, read backwards from the end in
/// pieces, so a log of any size costs about as much as those lines, and never more than its last
/// kLogTailBytes: a line that begins before them is given by its last kCutLineBytes (on a UTF-8
/// character boundary). A last line that the game has not finished writing counts as a line. A
/// UTF-8 byte order mark at the start is dropped.
[[nodiscard]] Result<std::vector<LogLine>> read_last_log_lines(const std::filesystem::path& file,
                                                               std::size_t count);
/// The same lines, each given to `visit` in turn and not kept: for an answer written as they come.
[[nodiscard]] Result<void> visit_last_log_lines(const std::filesystem::path& file, std::size_t count,
                                                const std::function<void(const LogLine&)>& visit);

/// The last `kept` lines at level Error or Fatal among the last `searched` lines of `file`
/// (read_last_log_lines), oldest first. A log that is the same file as at the last such call (as
/// read_loader_run tells it) is not read again.
[[nodiscard]] Result<std::vector<LogLine>> read_last_error_lines(const std::filesystem::path& file,
                                                                 std::size_t searched, std::size_t kept);

/// What a log says about the latest start of BepInEx in it (a log kept across starts with
/// AppendLog holds several; each begins with BepInEx's "BepInEx <version> - <game>" line).
struct LoaderRun {
    /// The chainloader wrote "Chainloader startup complete".
    bool complete = false;
    /// Every "Loading [<name> <version>]" line, in order.
    std::vector<LoadedPlugin> plugins;
    /// Entries at level Error or Fatal.
    int errors = 0;
};

/// Reads the last kLogTailBytes of `file` (all of a smaller one) front to back through a fixed
/// buffer, from the first whole line on; a start that began before them counts from there. A log
/// that is the same file as at its last read (the same identity, size, modification time and
/// hash of its first 4 KiB) is not read again: the run read then is the answer. A log that grew
/// since (log_may_have_grown, and the 4 KiB before where that read ended unchanged) is read from
/// there on, up to kLogTailBytes of it, and the run goes on from the one read then.
[[nodiscard]] Result<LoaderRun> read_loader_run(const std::filesystem::path& file);

/// A log as one read found it: the file's identity, how far the read went, when the file was
/// last written and the hash of its first 4 KiB.
struct LogSnapshot {
    std::string identity;
    std::uint64_t end = 0;
    std::chrono::system_clock::time_point modified;
    std::string head_hash;
};

/// Whether `now` may be `before` with lines added: the same file and first 4 KiB, longer and
/// not written earlier. BepInEx truncates its log and writes the same first lines at every start,
/// so a restart can pass this; the caller also compares the bytes before `before.end`.
bool log_may_have_grown(const LogSnapshot& before, const LogSnapshot& now);

/// The latest start's log (find_bepinex_log) and what it says (read_loader_run), read so that
/// the time and the lines belong to one state of the file: the game writes its log while it
/// starts, so the file is looked up again after the read, and read again (a few times at most)
/// while it changed meanwhile. Nothing when there is no log; a log that is no plain file fails as
/// find_bepinex_log says.
struct LoaderLog {
    LogFileInfo file;
    Result<LoaderRun> run;
};
[[nodiscard]] Result<std::optional<LoaderLog>> read_latest_loader_run(const std::filesystem::path& game_dir);

/// The "ran" rule: the log was written at or after `launched` and its latest start reached
/// "Chainloader startup complete".
bool ran_since(const LogFileInfo& log, const LoaderRun& run,
               std::chrono::system_clock::time_point launched);

/// Milliseconds since the Unix epoch.
std::int64_t unix_ms(std::chrono::system_clock::time_point time);

} // namespace vorlen
