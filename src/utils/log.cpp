// The process-wide log on spdlog: our own level names and two whole-line sinks.
#include "utils/log.h"

#include "utils/folders.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

namespace vorlen::log {

namespace {

// Writes log records as single lines to the terminal and to a file. Setup runs once: it builds the
// sinks, hands them to the loggers and sets an atomic flag as its last step. A write tests that
// flag before it touches the loggers, so a record sent too early, or after a failed setup, is
// dropped instead of reaching a null pointer. Without a log file the terminal sink works alone.
constexpr auto kLevel = spdlog::level::info;

// spdlog 1.10 as Debian builds it writes "warning"; the line needs "WARN".
class LevelName final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name = name_of(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog clones the flags along with the formatter that holds them. This one has no state, so
    // a new object equals a copy.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelName>();
    }

private:
    static std::string_view name_of(spdlog::level::level_enum level) {
        switch (level) {
        case spdlog::level::trace: return "TRACE";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARN";
        // Takes err and also critical, so a critical record reads ERROR.
        default: return "ERROR";
        }
    }
};

std::unique_ptr<spdlog::formatter> line_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
    // The flag has to be known before set_pattern, which compiles the pattern and looks `%*` up
    // then. A warning at 07:05:09 UTC reads "07:05:09 [WARN] text".
    formatter->add_flag<LevelName>('*').set_pattern("%H:%M:%S [%*] %v");
    return formatter;
}

// base_sink holds its own mutex around sink_it_, so each line is written whole.
class TerminalSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        std::FILE* out = msg.level >= spdlog::level::err ? stderr : stdout;
        std::fwrite(line.data(), 1, line.size(), out);
        // Readers of a pipe (the tests wait for the port line) must see each line at once.
        std::fflush(out);
    }
    // Nothing is left to do here: sink_it_ flushes after each line.
    void flush_() override {}
};

class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FileSink(std::unique_ptr<platform::LogFile> file) : m_file(std::move(file)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        m_file->write(std::string_view(line.data(), line.size()));
    }
    void flush_() override {}

private:
    std::unique_ptr<platform::LogFile> m_file;
};

// The order must follow the enumerators of Target, because write() uses the enumerator's value as
// index: Target::Data is 3 and finds "vorlen::data".
constexpr std::array<const char*, 5> kTargetNames = {
    "vorlen", "vorlen::server", "vorlen::app", "vorlen::data", "vorlen::utils",
};

// One logger per target, all sharing the two sinks: the target travels with the record as the
// logger's name and is never written.
std::array<std::shared_ptr<spdlog::logger>, kTargetNames.size()> g_loggers;
// The release store in install() pairs with the acquire load in enabled(): a thread that reads
// true also sees g_loggers filled.
std::atomic<bool> g_enabled = false;
std::once_flag g_setup_once;

void add_sink(std::vector<spdlog::sink_ptr>& sinks, spdlog::sink_ptr sink) {
    sink->set_formatter(line_formatter());
    sink->set_level(kLevel);
    sinks.push_back(std::move(sink));
}

// Installs all loggers or none. They are built in a local array, and g_loggers takes them over
// only after the last one is registered; register_logger throws when a name is taken.
void install(const std::vector<spdlog::sink_ptr>& sinks) {
    std::array<std::shared_ptr<spdlog::logger>, kTargetNames.size()> loggers;
    size_t registered = 0;
    try {
        for (size_t i = 0; i < kTargetNames.size(); ++i) {
            loggers[i] = std::make_shared<spdlog::logger>(kTargetNames[i], sinks.begin(), sinks.end());
            loggers[i]->set_level(kLevel);
            spdlog::register_logger(loggers[i]);
            ++registered;
        }
    } catch (const std::exception& e) {
        // Drops only what this call registered. If the third name is taken, `registered` is 2, and
        // the logger that already holds that name stays.
        for (size_t i = 0; i < registered; ++i)
            spdlog::drop(kTargetNames[i]);
        std::fprintf(stderr, "Failed to setup logging: %s\n", e.what());
        return;
    }
    spdlog::set_default_logger(loggers[0]);
    g_loggers = loggers;
    g_enabled.store(true, std::memory_order_release);
}

void run_setup(platform::LogStart start) {
    std::vector<spdlog::sink_ptr> sinks;
    add_sink(sinks, std::make_shared<TerminalSink>());

    std::filesystem::path path = "vorlen.log";
    // Kept until install() is done, since no logger can report it yet.
    std::optional<Error> location_error;
    if (auto dir = app_dir(FolderKind::Data))
        path = *dir / "vorlen.log";
    else
        location_error = dir.error();

    if (auto file = platform::open_log_file(path, start)) {
        add_sink(sinks, std::make_shared<FileSink>(std::move(*file)));
    } else {
        std::fprintf(stderr, "Failed to create log file at '%s': %s\n", path_to_utf8(path).c_str(),
                     file.error().to_string().c_str());
    }

    install(sinks);
    if (location_error && enabled())
        error(Target::Vorlen, "Failed to find canonical log file location: {}",
              location_error->to_string());
}

void write(Target target, spdlog::level::level_enum level, std::string_view message) {
    if (!enabled())
        return;
    // Passed as a finished text, not as a format string, so braces in a message are written as
    // they are.
    g_loggers[static_cast<size_t>(target)]->log(level, spdlog::string_view_t(message.data(), message.size()));
}

} // namespace

// A caller that arrives during the first setup waits for it to end; the `start` of a later call
// has no effect.
void setup(platform::LogStart start) { std::call_once(g_setup_once, run_setup, start); }

bool enabled() { return g_enabled.load(std::memory_order_acquire); }

void write_info(Target target, std::string_view message) { write(target, spdlog::level::info, message); }
void write_warn(Target target, std::string_view message) { write(target, spdlog::level::warn, message); }
void write_error(Target target, std::string_view message) { write(target, spdlog::level::err, message); }

} // namespace vorlen::log
