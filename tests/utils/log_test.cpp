// The log's line format, routing, filter, whole lines from threads and set-up fallbacks. Each
// case runs in a child process, since set-up happens once per process.
#include "utils/log.h"

#include "support/child.h"
#include "support/test_support.h"

#include <spdlog/spdlog.h>

#include <ctime>
#include <regex>
#include <thread>

#include <unistd.h>

namespace vorlen::log {
namespace {

using ::testing::MatchesRegex;
using testing::lines_of;
using testing::read_file;
using testing::run_in_child;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

std::string utc_hour_minute() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &tm);
    return text;
}

TEST(Log, lines_go_to_terminal_and_file_in_utc) {
    TempDir dir;
    // Set in the parent before the child starts, so the child's setup() resolves the data folder
    // to this directory and the log lands in vorlen/vorlen.log below it.
    ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
    // Far from UTC by hours and minutes, so local time can never pass for it.
    ScopedEnv tz("TZ", "Asia/Kathmandu");
    // The match on the whole file further down has no room for this line, so setup() has to empty
    // a log left by an earlier run.
    write_file(dir / "vorlen" / "vorlen.log", "line of the previous run\n");
    std::string before = utc_hour_minute();
    auto run = run_in_child([] {
        ::tzset();
        setup();
        info(Target::Server, "Request: {}", "/api/state");
        // Neither this record nor the trace one below appears in an expected text, so both levels
        // have to be filtered out.
        spdlog::get("vorlen")->debug("a debug record");
        spdlog::get("vorlen::app")->trace("a trace record");
        warn(Target::App, "careful");
        error(Target::Utils, "broken\nsecond line");
        // Goes through spdlog's default logger, as code that knows nothing of this module would.
        // It has to come out in the same format and reach the same places.
        spdlog::info("from a library");
    });
    std::string after = utc_hour_minute();
    ASSERT_EQ(run.status, 0);

    const std::string time = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]";
    // MatchesRegex compares the whole string, so the error missing here shows that it goes to
    // standard error and not to standard output.
    EXPECT_THAT(run.out, MatchesRegex(time + " \\[INFO\\] Request: /api/state\n" + time +
                                      " \\[WARN\\] careful\n" + time + " \\[INFO\\] from a library\n"));
    EXPECT_THAT(run.err, MatchesRegex(time + " \\[ERROR\\] broken\nsecond line\n"));
    std::string file = read_file(dir / "vorlen" / "vorlen.log");
    // The file gets what both streams got, in call order, which neither stream shows alone.
    EXPECT_THAT(file, MatchesRegex(time + " \\[INFO\\] Request: /api/state\n" + time +
                                   " \\[WARN\\] careful\n" + time + " \\[ERROR\\] broken\nsecond line\n" +
                                   time + " \\[INFO\\] from a library\n"));
    std::string stamp = file.substr(0, 5);
    EXPECT_TRUE(stamp == before || stamp == after) << stamp << " is not UTC " << before;
}

TEST(Log, records_of_two_threads_stay_whole_lines) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
    // constexpr lets the lambdas below use the value without capturing it.
    constexpr int kLines = 300;
    auto run = run_in_child([] {
        setup();
        // Two hundred equal characters make a torn line visible: one with both an 'a' and a 'b'
        // after the number, or a shorter run, fails the pattern.
        auto body = [](char mark) {
            for (int i = 0; i < kLines; ++i)
                info(Target::Vorlen, "{} {}", i, std::string(200, mark));
        };
        std::thread a(body, 'a'), b(body, 'b');
        a.join();
        b.join();
    });
    ASSERT_EQ(run.status, 0);
    for (const auto& text : {run.out, read_file(dir / "vorlen" / "vorlen.log")}) {
        auto lines = lines_of(text);
        ASSERT_EQ(lines.size(), 2u * kLines);
        std::regex whole("[0-9:]{8} \\[INFO\\] [0-9]+ (a{200}|b{200})");
        for (const auto& line : lines)
            ASSERT_TRUE(std::regex_match(line, whole)) << line;
    }
}

TEST(Log, falls_back_to_the_working_directory_when_vorlen_is_a_file) {
    TempDir data_dir, work_dir;
    ScopedEnv data("XDG_DATA_HOME", data_dir.path().c_str());
    // A plain file where the folder belongs makes creating or entering it fail with "Not a
    // directory".
    write_file(data_dir / "vorlen", "a file, not a folder");
    auto run = run_in_child([&] {
        // Changing folder inside the child leaves the working directory of the test process as it
        // was.
        if (::chdir(work_dir.path().c_str()) != 0)
            return;
        setup();
        info(Target::Vorlen, "next");
    });
    ASSERT_EQ(run.status, 0);
    auto lines = lines_of(read_file(work_dir / "vorlen.log"));
    // The failure is itself logged, as the first line of the fallback file, ahead of the record
    // written after setup().
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], MatchesRegex("[0-9:]{8} \\[ERROR\\] Failed to find canonical log file "
                                       "location: Not a directory"));
    EXPECT_THAT(lines[1], MatchesRegex("[0-9:]{8} \\[INFO\\] next"));
    EXPECT_EQ(read_file(data_dir / "vorlen"), "a file, not a folder");
}

TEST(Log, unwritable_log_file_leaves_the_terminal) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
    // A folder with the log file's own name makes opening the file fail, while its parent folder
    // is fine.
    std::filesystem::create_directories(dir / "vorlen" / "vorlen.log");
    auto run = run_in_child([] {
        setup();
        info(Target::Vorlen, "still here");
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Failed to create log file at '" + (dir / "vorlen" / "vorlen.log").string() +
                           "': Is a directory\n");
    EXPECT_THAT(run.out, MatchesRegex("[0-9:]{8} \\[INFO\\] still here\n"));
}

TEST(Log, nothing_is_written_before_setup) {
    auto run = run_in_child([] {
        EXPECT_FALSE(enabled());
        error(Target::Vorlen, "lost");
        // The child's memory is not shared with the parent, so it reports its state as "0" or "1"
        // on standard output.
        std::printf("%d", enabled());
    });
    EXPECT_EQ(run.out, "0");
    EXPECT_EQ(run.err, "");
}

TEST(Log, an_existing_logger_is_reported_and_logging_stays_off) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
    auto run = run_in_child([] {
        // spdlog refuses a second logger of the same name, so taking this name first makes setup()
        // fail on its own registration.
        spdlog::register_logger(std::make_shared<spdlog::logger>("vorlen::server"));
        setup();
        info(Target::Vorlen, "lost");
        std::printf("%d", enabled());
    });
    EXPECT_EQ(run.out, "0");
    EXPECT_THAT(run.err, ::testing::StartsWith("Failed to setup logging: "));
}

} // namespace
} // namespace vorlen::log
