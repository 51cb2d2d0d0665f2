// Reading BepInEx's LogOutput.log: which file, its lines, its tail, and what its last start did.
#include "data/bepinex_log.h"

#include "utils/files.h"
#include "utils/hash.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = 64 * 1024;
constexpr std::uint64_t kMaxTailBytes = kLogTailBytes;
constexpr std::size_t kHeadBytes = 4096;
// Only a line's beginning decides what it is; the rest of a huge line is not kept.
constexpr std::size_t kMaxClassifiedLine = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLevels[] = {"Fatal", "Error", "Warning", "Message",
                                        "Info",  "Debug", "None",    "All"};

bool is_level(std::string_view name) {
    return std::find(std::begin(kLevels), std::end(kLevels), name) != std::end(kLevels);
}

// "BepInEx 5.4.4.0 - Desperados III" (later versions add the game's date): the first line of
// every start, so an appended log starts over here.
bool starts_a_run(const LogLine& line) {
    constexpr std::string_view kHeader = "BepInEx ";
    return line.source == "BepInEx" && line.text.starts_with(kHeader) &&
           line.text.size() > kHeader.size() && is_digit(line.text[kHeader.size()]);
}

std::optional<LoadedPlugin> loaded_plugin(const LogLine& line) {
    constexpr std::string_view kPrefix = "Loading [";
    if (line.source != "BepInEx" || !line.text.starts_with(kPrefix) || !line.text.ends_with(']'))
        return std::nullopt;
    std::string_view inner(line.text);
    inner = inner.substr(kPrefix.size(), inner.size() - kPrefix.size() - 1);
    // Names may hold spaces ("Clock Mod 0.8.4"); the version is the last word.
    const auto space = inner.rfind(' ');
    if (space == std::string_view::npos)
        return LoadedPlugin{std::string(inner), ""};
    return LoadedPlugin{std::string(inner.substr(0, space)), std::string(inner.substr(space + 1))};
}

// Observable text: keep word for word.
Error refused_log(const fs::path& file, const Error& reason) {
    return Error(fmt::format("Failed to read '{}': {}; vorlen reads only plain files in the game folder",
                             path_to_utf8(file), reason.to_string()));
}

[[nodiscard]] Result<std::unique_ptr<platform::SharedReadFile>> open_log(const fs::path& file) {
    // A missing file gets the OS's own words from the open below.
    if (auto plain = check_plain_file(file); !plain && entry_exists(file))
        return std::unexpected(refused_log(file, plain.error()));
    return TRY_CTX(platform::open_shared_read(file),
                   fmt::format("Failed to open '{}'", path_to_utf8(file)));
}

// BepInEx truncates LogOutput.log in place at every start and writes the same first lines, so
// neither the name nor the file alone says that a log is unchanged; all four together do.
struct Sameness {
    std::string identity;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
    std::string head_hash;

    bool operator==(const Sameness&) const = default;
};

[[nodiscard]] Result<Sameness> sameness(platform::SharedReadFile& file) {
    Sameness now;
    now.identity = TRY(file.identity());
    now.size = TRY(file.size());
    now.modified = TRY(file.modified());
    std::string head(kHeadBytes, '\0');
    head.resize(TRY(file.read_at(0, head)));
    now.head_hash = hash_bytes(head);
    return now;
}

// Reads lines into a run piece by piece; a line cut by a piece's end waits for the next one.
// What the latest start says is kept with where each line begins, so that a read that goes on
// from here can leave out what a new read of the log's tail would no longer see.
struct RunReader {
    std::vector<std::pair<std::uint64_t, LoadedPlugin>> plugins;
    std::vector<std::uint64_t> errors;
    std::vector<std::uint64_t> completions;
    std::string line;
    bool line_too_long = false;
    std::uint64_t line_start = 0; // where the line being read begins

    void add(std::string_view text, std::uint64_t at) {
        const LogLine parsed = parse_log_line(text);
        if (!parsed.level)
            return;
        if (starts_a_run(parsed)) {
            plugins.clear();
            errors.clear();
            completions.clear();
            return;
        }
        if (parsed.level == "Error" || parsed.level == "Fatal")
            errors.push_back(at);
        if (auto plugin = loaded_plugin(parsed))
            plugins.emplace_back(at, std::move(*plugin));
        else if (parsed.source == "BepInEx" && parsed.text == "Chainloader startup complete")
            completions.push_back(at);
    }

    void feed(std::string_view piece, std::uint64_t piece_offset) {
        const std::string_view whole = piece;
        for (;;) {
            const auto newline = piece.find('\n');
            const std::string_view part = piece.substr(0, newline);
            if (!line_too_long) {
                const std::size_t room = kMaxClassifiedLine - line.size();
                line.append(part.substr(0, room));
                line_too_long = part.size() > room;
            }
            if (newline == std::string_view::npos)
                break;
            add(line, line_start);
            line.clear();
            line_too_long = false;
            piece.remove_prefix(newline + 1);
            line_start = piece_offset + static_cast<std::uint64_t>(whole.size() - piece.size());
        }
    }

    // Leaves out the lines that begin at or before `first`, as a read from there skips them.
    void forget_up_to(std::uint64_t first) {
        std::erase_if(plugins, [&](const auto& plugin) { return plugin.first <= first; });
        std::erase_if(errors, [&](std::uint64_t at) { return at <= first; });
        std::erase_if(completions, [&](std::uint64_t at) { return at <= first; });
    }

    // A last line the game has not finished writing counts as a line.
    LoaderRun finished() const {
        RunReader done = *this;
        if (!line.empty())
            done.add(line, line_start);
        LoaderRun run;
        run.complete = !done.completions.empty();
        run.errors = static_cast<int>(done.errors.size());
        for (auto& plugin : done.plugins)
            run.plugins.push_back(std::move(plugin.second));
        return run;
    }
};

// What a read left for the next one: the file as it was, where the read ended, a hash of the
// bytes just before that end, and the reader there.
struct KeptRun {
    Sameness file;
    std::uint64_t end = 0;
    std::string end_hash;
    RunReader reader;
    LoaderRun run;
};

// The latest start as last read from each log, so a poll of a log that has not changed since
// reads only its first 4 KiB, and one of a log that grew reads only what was added. Requests
// read logs without the application lock, hence a lock here.
class RunCache {
public:
    std::optional<KeptRun> find(const fs::path& file) {
        std::lock_guard lock(m_mutex);
        auto found = m_runs.find(file);
        if (found == m_runs.end())
            return std::nullopt;
        return found->second;
    }

    void keep(const fs::path& file, KeptRun kept) {
        std::lock_guard lock(m_mutex);
        m_runs.insert_or_assign(file, std::move(kept));
    }

private:
    std::mutex m_mutex;
    // One entry per log name of each game folder read in this run: a handful.
    std::map<fs::path, KeptRun> m_runs;
};

[[nodiscard]] Result<std::string> end_hash(platform::SharedReadFile& file, std::uint64_t end) {
    const std::uint64_t begin = end > kHeadBytes ? end - kHeadBytes : 0;
    std::string bytes(static_cast<std::size_t>(end - begin), '\0');
    bytes.resize(TRY(file.read_at(begin, bytes)));
    return hash_bytes(bytes);
}

RunCache& run_cache() {
    static RunCache cache;
    return cache;
}

// The end of a line cut at its start, from a character's first byte on.
std::string_view last_bytes_of_line(std::string_view line) {
    if (line.size() <= kCutLineBytes)
        return line;
    line.remove_prefix(line.size() - kCutLineBytes);
    while (!line.empty() && (static_cast<unsigned char>(line.front()) & 0xC0) == 0x80)
        line.remove_prefix(1);
    return line;
}

} // namespace

LogLine parse_log_line(std::string_view line) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    auto continuation = [&] { return LogLine{std::nullopt, std::nullopt, std::string(line)}; };
    if (!line.starts_with('['))
        return continuation();
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return continuation();
    const auto close = line.find(']', colon);
    if (close == std::string_view::npos)
        return continuation();
    // The level is padded on the right to 7 columns, the source on the left to 10.
    std::string_view level = line.substr(1, colon - 1);
    while (!level.empty() && level.back() == ' ')
        level.remove_suffix(1);
    if (!is_level(level))
        return continuation();
    std::string_view source = trim(line.substr(colon + 1, close - colon - 1), " ");
    std::string_view text = line.substr(close + 1);
    if (text.starts_with(' '))
        text.remove_prefix(1);
    return LogLine{std::string(level), std::string(source), std::string(text)};
}

Result<std::optional<LogFileInfo>> find_bepinex_log(const fs::path& game_dir) {
    const fs::path folder = game_dir / "BepInEx";
    std::optional<LogFileInfo> newest;
    for (std::string_view suffix : {"", ".1", ".2", ".3", ".4"}) {
        fs::path candidate = folder / fmt::format("LogOutput.log{}", suffix);
        auto facts = platform::entry_facts(candidate);
        if (!facts || facts->kind == platform::EntryKind::Missing || facts->kind == platform::EntryKind::Folder)
            continue;
        if (facts->kind != platform::EntryKind::File) {
            // The usual name is the log the player asks about: say why it is not read.
            if (suffix.empty())
                return std::unexpected(refused_log(candidate, check_plain_file(candidate).error()));
            continue;
        }
        auto file = platform::open_shared_read(candidate);
        if (!file)
            continue;
        auto modified = (*file)->modified();
        if (!modified)
            continue;
        // Strictly newer: on a tie LogOutput.log, the usual file, wins.
        if (!newest || *modified > newest->modified)
            newest = LogFileInfo{std::move(candidate), *modified};
    }
    return newest;
}

Result<std::optional<LoaderLog>> read_latest_loader_run(const fs::path& game_dir) {
    auto file = TRY(find_bepinex_log(game_dir));
    if (!file)
        return std::nullopt;
    LoaderLog log{*file, read_loader_run(file->path)};
    for (int reread = 0; reread < 3; ++reread) {
        auto after = find_bepinex_log(game_dir);
        if (!after || !*after || ((*after)->path == log.file.path && (*after)->modified == log.file.modified))
            break;
        log = LoaderLog{**after, read_loader_run((*after)->path)};
    }
    return log;
}

Result<void> visit_last_log_lines(const fs::path& file, std::size_t count,
                                  const std::function<void(const LogLine&)>& visit) {
    if (count == 0)
        return {};
    auto reader = TRY(open_log(file));
    const auto read_error = [&](const Error& error) {
        return error.context(fmt::format("Failed to read '{}'", path_to_utf8(file)));
    };
    auto size = reader->size();
    if (!size)
        return std::unexpected(read_error(size.error()));

    // Pieces are read from the end towards the start until `count` line breaks precede the
    // lines wanted (a line break that ends the file ends the last line and does not count).
    std::vector<std::string> pieces;
    std::uint64_t start = *size;
    std::size_t breaks = 0;
    bool last_byte_seen = false;
    while (start > 0 && breaks < count && *size - start < kMaxTailBytes) {
        const std::uint64_t length = std::min<std::uint64_t>(kPiece, start);
        start -= length;
        std::string piece(static_cast<std::size_t>(length), '\0');
        auto got = reader->read_at(start, piece);
        if (!got)
            return std::unexpected(read_error(got.error()));
        // The file shrank under us (the game started again): keep what is there.
        piece.resize(*got);
        std::string_view counted = piece;
        if (!last_byte_seen) {
            last_byte_seen = true;
            if (counted.ends_with('\n'))
                counted.remove_suffix(1);
        }
        breaks += static_cast<std::size_t>(std::count(counted.begin(), counted.end(), '\n'));
        pieces.push_back(std::move(piece));
    }

    // Each piece is let go once copied: a long view holds its text once, not twice.
    std::size_t total = 0;
    for (const std::string& piece : pieces)
        total += piece.size();
    std::string tail;
    tail.reserve(total);
    while (!pieces.empty()) {
        tail += pieces.back();
        pieces.pop_back();
    }
    std::string_view text = tail;
    if (start == 0 && text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text.empty() && start == 0)
        return {};

    std::vector<std::string_view> lines;
    for (;;) {
        const auto newline = text.find('\n');
        lines.push_back(text.substr(0, newline));
        if (newline == std::string_view::npos)
            break;
        text.remove_prefix(newline + 1);
    }
    // Stopped by the size bound inside a line: its beginning is missing, so its end stands for it.
    if (start > 0 && lines.size() <= count)
        lines.front() = last_bytes_of_line(lines.front());
    const std::size_t skip = lines.size() > count ? lines.size() - count : 0;
    for (std::size_t i = skip; i < lines.size(); ++i)
        visit(parse_log_line(lines[i]));
    return {};
}

Result<std::vector<LogLine>> read_last_log_lines(const fs::path& file, std::size_t count) {
    std::vector<LogLine> parsed;
    TRY(visit_last_log_lines(file, count, [&](const LogLine& line) { parsed.push_back(line); }));
    return parsed;
}

namespace {

// The error lines as last gathered from each log, for the same reason as RunCache.
struct KeptErrors {
    Sameness file;
    std::size_t searched = 0;
    std::size_t kept = 0;
    std::vector<LogLine> lines;
};

std::mutex& errors_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<fs::path, KeptErrors>& kept_errors() {
    static std::map<fs::path, KeptErrors> errors;
    return errors;
}

} // namespace

Result<std::vector<LogLine>> read_last_error_lines(const fs::path& file, std::size_t searched,
                                                   std::size_t kept) {
    Sameness now;
    {
        auto reader = TRY(open_log(file));
        now = TRY_CTX(sameness(*reader), fmt::format("Failed to read '{}'", path_to_utf8(file)));
    }
    {
        std::lock_guard lock(errors_mutex());
        auto found = kept_errors().find(file);
        if (found != kept_errors().end() && found->second.file == now &&
            found->second.searched == searched && found->second.kept == kept)
            return found->second.lines;
    }
    std::vector<LogLine> errors;
    TRY(visit_last_log_lines(file, searched, [&](const LogLine& line) {
        if (line.level == "Error" || line.level == "Fatal")
            errors.push_back(line);
    }));
    if (errors.size() > kept)
        errors.erase(errors.begin(), errors.end() - static_cast<std::ptrdiff_t>(kept));
    std::lock_guard lock(errors_mutex());
    kept_errors().insert_or_assign(file, KeptErrors{now, searched, kept, errors});
    return errors;
}

bool log_may_have_grown(const LogSnapshot& before, const LogSnapshot& now) {
    return now.identity == before.identity && now.head_hash == before.head_hash &&
           now.end > before.end && now.modified >= before.modified;
}

Result<LoaderRun> read_loader_run(const fs::path& file) {
    auto reader = TRY(open_log(file));
    const auto read_error = [&](const Error& error) {
        return std::unexpected(error.context(fmt::format("Failed to read '{}'", path_to_utf8(file))));
    };
    // Taken before the read: a change while it runs makes the next read differ, so it reads anew.
    auto now = sameness(*reader);
    if (!now)
        return read_error(now.error());
    std::optional<KeptRun> kept = run_cache().find(file);
    if (kept && kept->file == *now)
        return kept->run;
    const std::uint64_t size = now->size;
    std::uint64_t first = 0;
    RunReader run;
    bool resumed = false;
    // From one byte before the tail, so that a line starting right at it is known to be whole.
    const std::uint64_t tail_first = size > kMaxTailBytes ? size - kMaxTailBytes - 1 : 0;
    // BepInEx rewrites the same first lines at every start, so a log that seems to have grown
    // has only if the bytes before the end of the last read are still the same, too. Going on
    // from there gives what a new read of the tail gives once the lines before the tail are left
    // out; a line still being written that began before the tail is cut there, so not then.
    if (kept &&
        log_may_have_grown({kept->file.identity, kept->end, kept->file.modified, kept->file.head_hash},
                           {now->identity, now->size, now->modified, now->head_hash}) &&
        (tail_first == 0 || kept->reader.line_start > tail_first)) {
        auto old_end = end_hash(*reader, kept->end);
        if (!old_end)
            return read_error(old_end.error());
        if (*old_end == kept->end_hash) {
            first = kept->end;
            run = std::move(kept->reader);
            if (tail_first > 0)
                run.forget_up_to(tail_first);
            resumed = true;
        }
    }
    if (!resumed)
        first = tail_first;
    // A log the game keeps writing while we read is read to a bound, not forever.
    const std::uint64_t last = first + 2 * kMaxTailBytes;
    bool at_start = !resumed;
    bool skip_to_line = !resumed && first > 0;
    std::uint64_t offset = first;
    bool fed = resumed;
    std::array<char, kPiece> buffer;
    while (offset < last) {
        auto got = reader->read_at(offset, std::span(buffer).first(std::min<std::uint64_t>(kPiece, last - offset)));
        if (!got)
            return read_error(got.error());
        if (*got == 0)
            break;
        offset += *got;
        std::string_view piece(buffer.data(), *got);
        if (skip_to_line) {
            const auto newline = piece.find('\n');
            if (newline == std::string_view::npos)
                continue;
            piece.remove_prefix(newline + 1);
            skip_to_line = false;
            at_start = false;
        }
        if (at_start) {
            at_start = false;
            if (piece.starts_with(kByteOrderMark))
                piece.remove_prefix(kByteOrderMark.size());
        }
        const std::uint64_t piece_offset = offset - piece.size();
        // A read resumed goes on with the line it stopped in; a new one begins a line here.
        if (!fed)
            run.line_start = piece_offset;
        fed = true;
        run.feed(piece, piece_offset);
    }
    LoaderRun result = run.finished();
    // A read stopped by the bound, or inside the skipped first line, is not resumed from.
    if (offset < last && !skip_to_line && !at_start) {
        auto hash = end_hash(*reader, offset);
        if (hash)
            run_cache().keep(file, KeptRun{*now, offset, std::move(*hash), std::move(run), result});
    }
    return result;
}

bool ran_since(const LogFileInfo& log, const LoaderRun& run,
               std::chrono::system_clock::time_point launched) {
    return run.complete && log.modified >= launched;
}

std::int64_t unix_ms(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

} // namespace vorlen
