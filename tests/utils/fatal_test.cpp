// Fatal reports: exit_on_failure's box, line and status; the terminate hook's panic report.
#include "utils/fatal.h"

#include "support/child.h"
#include "support/test_support.h"
#include "utils/log.h"

#include <stdexcept>
#include <thread>

namespace vorlen {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::lines_of;
using testing::read_file;
using testing::run_in_child;
using testing::ScopedEnv;
using testing::TempDir;

// The log file doubles as the dialog record, so the order of box and line shows in one file.
class Fatal : public ::testing::Test {
protected:
    // Later members are built from this one, so it must stay first. Destruction runs in reverse:
    // both variables are restored before the folder goes.
    TempDir m_dir;
    std::filesystem::path m_combined = m_dir / "vorlen" / "vorlen.log";
    // log::setup puts its file under this root as vorlen/vorlen.log, which is the path m_combined
    // spells out.
    ScopedEnv m_data{"XDG_DATA_HOME", m_dir.path().c_str()};
    ScopedEnv m_record{"VORLEN_DIALOG_LOG", m_combined.c_str()};
};

TEST_F(Fatal, exit_on_failure_shows_the_box_then_logs_then_exits_255) {
    // exit_on_failure ends the process, so it runs in a child, which inherits the variables set by
    // the fixture.
    auto run = run_in_child([] {
        install_fatal_hook();
        log::setup();
        exit_on_failure("Startup error: Failed to get data directory",
                        Error("App data directories not supported"));
    });
    EXPECT_EQ(run.status, 255);
    // ElementsAre accepts exactly these two lines in this order. Inside the raw string \n stays a
    // backslash and an n, the JSON escape, so the record is one line of the file.
    EXPECT_THAT(
        lines_of(read_file(m_combined)),
        ElementsAre(
            R"({"kind":"message","title":"Startup error: Failed to get data directory","text":"Startup error: Failed to get data directory:\n\nApp data directories not supported","buttons":"ok","icon":"error","default":null,"answer":"ok"})",
            MatchesRegex("[0-9:]{8} \\[ERROR\\] Startup error: Failed to get data directory: App data "
                         "directories not supported")));
    EXPECT_THAT(run.err, HasSubstr("[ERROR] Startup error: Failed to get data directory: App data"));
}

TEST_F(Fatal, uncaught_exception_on_any_thread_is_reported_as_a_panic) {
    struct Case {
        const char* name;
        bool on_thread;
    };
    for (const auto& c : {Case{"main thread", false}, Case{"other thread", true}}) {
        SCOPED_TRACE(c.name);
        // Box and log lines are added to the same file, so lines left by the first case would
        // break the exact match in the second.
        std::filesystem::remove(m_combined);
        auto run = run_in_child([&] {
            install_fatal_hook();
            log::setup();
            auto fail = [] { throw std::out_of_range("index 7 is out of range"); };
            // An exception leaving a thread's function calls std::terminate on that thread; join()
            // never rethrows it. Without join() the temporary's destructor would itself terminate,
            // since the thread is still joinable.
            if (c.on_thread)
                std::thread(fail).join();
            else
                fail();
        });
        // Death by a signal is reported as 128 plus its number, so SIGABRT, 6 on Linux, gives 134.
        // The hook reports and the process still aborts.
        EXPECT_EQ(run.status, 128 + SIGABRT);
        const std::string description = "std::out_of_range: index 7 is out of range";
        // The order is the reverse of exit_on_failure: a panic is logged first and shown second.
        EXPECT_THAT(lines_of(read_file(m_combined)),
                    ElementsAre(MatchesRegex("[0-9:]{8} \\[ERROR\\] Panic: " + description),
                                R"({"kind":"message","title":"Unexpected Error","text":"An unexpected error occured:\n\n)" +
                                    description + R"(","buttons":"ok","icon":"error","default":null,"answer":"ok"})"));
        EXPECT_THAT(run.err, HasSubstr("\n" + description + "\n"));
    }
}

TEST_F(Fatal, panic_before_logging_still_shows_the_box) {
    // Without log::setup nothing has made this folder yet, and the dialog record needs it.
    std::filesystem::create_directories(m_combined.parent_path());
    auto run = run_in_child([] { report_panic("early failure"); });
    // report_panic returns to its caller, so the child ends normally with 0.
    EXPECT_EQ(run.status, 0);
    // The exact match shows that only the bare text is written, with no timestamp or [ERROR] line.
    EXPECT_EQ(run.err, "early failure\n");
    EXPECT_THAT(read_file(m_combined), HasSubstr(R"("title":"Unexpected Error","text":"An unexpected error occured:\n\nearly failure")"));
}

TEST(DescribeException, names_type_and_message) {
    struct Custom {};
    auto describe = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            // The call must sit inside the handler, because only there is an exception current.
            return describe_current_exception();
        }
    };
    EXPECT_EQ(describe(std::runtime_error("boom")), "std::runtime_error: boom");
    EXPECT_EQ(describe(42), "exception of type int");
    // Custom is local to this test, so its full type name also holds the enclosing scopes; only
    // the part that matters is checked.
    EXPECT_THAT(describe(Custom{}), HasSubstr("Custom"));
    EXPECT_EQ(describe_current_exception(), "terminate called without an active exception");
}

} // namespace
} // namespace vorlen
