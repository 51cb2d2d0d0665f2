// Dialogs: the headless recorder's lines and answers, the fallback without windows, and the order
// of box and log line in the two error reports. Cases that count dialogs or warn once per process
// run in a child process.
#include "utils/dialogs.h"

#include "support/child.h"
#include "support/test_support.h"
#include "utils/log.h"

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
using testing::write_file;
using testing::write_script;

// Drives the dialog functions with environment variables in place of a screen: one names a file
// that receives a JSON line per dialog, another a file that supplies the answers. Most cases run
// the calls in a child process, which starts with fresh counters and warning flags, and then
// compare the files it left behind. Values computed in the child come back through a results file,
// since its memory is not the parent's. The cases outside the fixture unset both variables to
// reach the fallback and the zenity path.
class Headless : public ::testing::Test {
protected:
    TempDir m_dir;
    std::filesystem::path m_record = m_dir / "dialogs.jsonl";
    std::filesystem::path m_answers = m_dir / "answers.txt";
    ScopedEnv m_log{"VORLEN_DIALOG_LOG", m_record.c_str()};
    // The log file is created below this folder, as vorlen/vorlen.log, which keeps the user's own
    // log out of the test.
    ScopedEnv m_data{"XDG_DATA_HOME", m_dir.path().c_str()};
    // A window must never appear, whatever the machine has.
    ScopedEnv m_display{"DISPLAY", ":99"};
};

TEST_F(Headless, records_each_dialog_as_one_exact_line) {
    auto run = run_in_child([] {
        message_box({"Notice", "Line one\nline \"two\"", Buttons::Ok, Icon::Info});
        ask_yes_no("Uninstall", "Remove it?", Icon::Question, Answer::No);
        ask_yes_no("Found", "Adopt it?", Icon::Warning, Answer::Yes);
        choose_folder("Browse directory", "/games/D3");
        show_error(std::string("bad \xff byte"));
        report_failure(fail("Failed to remove winhttp.dll", Error("Permission denied")), "ignored");
        report_failure(Result<void>(), "never shown");
        DialogQuestions().tell({"Told", "Nothing to decide", Icon::Warning});
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_THAT(
        lines_of(read_file(m_record)),
        ElementsAre(
            R"({"kind":"message","title":"Notice","text":"Line one\nline \"two\"","buttons":"ok","icon":"info","default":null,"answer":"ok"})",
            R"({"kind":"message","title":"Uninstall","text":"Remove it?","buttons":"yesno","icon":"question","default":"no","answer":"no"})",
            R"({"kind":"message","title":"Found","text":"Adopt it?","buttons":"yesno","icon":"warning","default":"yes","answer":"yes"})",
            R"({"kind":"folder","title":"Browse directory","default_path":"/games/D3","answer":null})",
            "{\"kind\":\"message\",\"title\":\"Error\",\"text\":\"bad \xEF\xBF\xBD byte\",\"buttons\":\"ok\","
            "\"icon\":\"error\",\"default\":null,\"answer\":\"ok\"}",
            R"({"kind":"message","title":"ignored","text":"ignored:\n\nFailed to remove winhttp.dll: Permission denied","buttons":"ok","icon":"error","default":null,"answer":"ok"})",
            R"({"kind":"message","title":"Told","text":"Nothing to decide","buttons":"ok","icon":"warning","default":null,"answer":"ok"})"));
}

TEST_F(Headless, answers_follow_one_counter_over_questions_and_folders) {
    // Six lines: "yes" with trailing blanks, an empty one, a path with trailing blanks, an invalid
    // word, "cancel", and "no" with a carriage return. The blanks and the carriage return must be
    // trimmed for the answers to match.
    write_file(m_answers, "yes  \t\n\n/games/Desperados III  \nmaybe\ncancel\nno\r\n");
    ScopedEnv answers("VORLEN_DIALOG_ANSWERS", m_answers.c_str());
    auto results = m_dir / "results";
    auto run = run_in_child([&] {
        log::setup();
        std::string seen;
        seen += ask_yes_no("1", "", Icon::Question, Answer::No) ? "yes," : "no,"; // line 1
        message_box({"ok boxes take no line", "", Buttons::Ok, Icon::Info});
        seen += ask_yes_no("2", "", Icon::Question, Answer::Yes) ? "yes," : "no,"; // empty: default
        seen += choose_folder("3", "").value_or("<none>") + ",";                  // a path
        seen += ask_yes_no("4", "", Icon::Question, Answer::No) ? "yes," : "no,"; // invalid: default
        seen += choose_folder("5", "/x").value_or("<none>") + ",";                // cancel
        seen += ask_yes_no("6", "", Icon::Question, Answer::Yes) ? "yes," : "no,"; // "no\r"
        seen += ask_yes_no("7", "", Icon::Question, Answer::Yes) ? "yes," : "no,"; // past the end
        seen += choose_folder("8", "/x").value_or("<none>");                      // past the end
        // The string is built in the child, so a file carries it to the parent.
        write_file(results, seen);
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(read_file(results), "yes,yes,/games/Desperados III,no,<none>,no,yes,<none>");
    // The pattern must match the whole of the error output, so it also proves that the empty line
    // and the questions past the end cause no message.
    EXPECT_THAT(run.err, MatchesRegex("[0-9:]{8} \\[ERROR\\] Invalid answer 'maybe' on line 4 of '" +
                                      m_answers.string() + "' \\(expected yes or no\\); taking 'no'\n"));
    auto lines = lines_of(read_file(m_record));
    // Eight questions and folder choices plus the one ok box. The box is record 1, so folder
    // choice 3 is lines[3] and folder choice 5 is lines[5].
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_THAT(lines[3], HasSubstr(R"("answer":"/games/Desperados III"})"));
    EXPECT_THAT(lines[5], HasSubstr(R"("default_path":"/x","answer":null})"));
}

TEST_F(Headless, answers_file_is_read_afresh_and_may_be_missing) {
    // Replaces the fixture's value for this scope, leaving the answers file as the only thing that
    // makes the dialogs headless.
    ScopedEnv no_record("VORLEN_DIALOG_LOG", nullptr);
    ScopedEnv answers("VORLEN_DIALOG_ANSWERS", m_answers.c_str());
    auto results = m_dir / "results";
    auto run = run_in_child([&] {
        std::string seen;
        seen += ask_yes_no("missing file", "", Icon::Question, Answer::No) ? "yes," : "no,";
        write_file(m_answers, "no\nyes\n");
        seen += ask_yes_no("written since", "", Icon::Question, Answer::No) ? "yes" : "no";
        write_file(results, seen);
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(read_file(results), "no,yes");
    EXPECT_FALSE(std::filesystem::exists(m_record));
}

TEST_F(Headless, box_and_log_line_come_in_each_reports_order) {
    // The log file and the record are one file here, so the order of the two shows in it.
    auto combined = m_dir / "vorlen" / "vorlen.log";
    ScopedEnv log_to_same("VORLEN_DIALOG_LOG", combined.c_str());
    auto run = run_in_child([] {
        log::setup();
        show_error("Unknown directory: Game");
        report_failure(fail("Failed to remove winhttp.dll", Error("Permission denied")),
                       "Failed to remove winhttp.dll");
    });
    ASSERT_EQ(run.status, 0);
    auto lines = lines_of(read_file(combined));
    // show_error logs first and then shows its box, while report_failure shows the box first and
    // then logs, so the two log lines enclose the two records.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[0], MatchesRegex("[0-9:]{8} \\[ERROR\\] Unknown directory: Game"));
    EXPECT_THAT(lines[1], HasSubstr(R"("title":"Error","text":"Unknown directory: Game")"));
    EXPECT_THAT(lines[2], HasSubstr(R"("title":"Failed to remove winhttp.dll","text":"Failed to remove winhttp.dll:\n\nFailed to remove winhttp.dll: Permission denied")"));
    EXPECT_THAT(lines[3], MatchesRegex("[0-9:]{8} \\[ERROR\\] Failed to remove winhttp.dll: Failed to "
                                       "remove winhttp.dll: Permission denied"));
}

TEST(Unavailable, questions_answer_no_and_one_warning_says_why) {
    TempDir dir;
    // Unsetting both variables turns the headless mode off, even if the caller's environment has
    // them.
    ScopedEnv no_log("VORLEN_DIALOG_LOG", nullptr), no_answers("VORLEN_DIALOG_ANSWERS", nullptr);
    ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
    ScopedEnv path("PATH", dir.path().c_str()); // no zenity there
    ScopedEnv display("DISPLAY", ":99");
    auto results = dir / "results";
    auto run = run_in_child([&] {
        log::setup();
        std::string seen;
        // The default is Yes, yet the expected answer is no: a question that nobody could see must
        // not count as consent.
        seen += ask_yes_no("Overwrite?", "", Icon::Question, Answer::Yes) ? "yes," : "no,";
        seen += message_box({"Notice", "text", Buttons::Ok, Icon::Info}) == Answer::Ok ? "ok," : "?,";
        seen += choose_folder("Browse directory", "/").value_or("<none>");
        write_file(results, seen);
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(read_file(results), "no,ok,<none>");
    auto log_lines = lines_of(read_file(dir / "vorlen" / "vorlen.log"));
    int warnings = 0;
    for (const auto& line : log_lines)
        warnings += line.find("[WARN] Dialogs are unavailable") != std::string::npos;
    EXPECT_EQ(warnings, 1);
    // A box that can't be shown still leaves its title and text in the log.
    EXPECT_THAT(read_file(dir / "vorlen" / "vorlen.log"), HasSubstr("[INFO] Dialog not shown: Notice: text\n"));
}

TEST(Native, questions_go_to_zenity_without_the_headless_variables) {
    TempDir dir;
    ScopedEnv no_log("VORLEN_DIALOG_LOG", nullptr), no_answers("VORLEN_DIALOG_ANSWERS", nullptr);
    ScopedEnv path("PATH", dir.path().c_str());
    ScopedEnv display("DISPLAY", ":99");
    write_script(dir / "zenity", "printf '%s\\0' \"$@\" > \"" + (dir / "args").string() + "\"\nexit 0");
    // No child process or polling is needed: the answer depends on the exit status, so the
    // arguments are written by the time the call returns.
    EXPECT_TRUE(ask_yes_no("Remove?", "Sure?", Icon::Question, Answer::No));
    // The last argument stems from Answer::No, which puts the default on the cancel button.
    EXPECT_THAT(testing::split_nul(read_file(dir / "args")),
                ElementsAre("--question", "--no-markup", "--title=Remove?", "--text=Sure?", "--default-cancel"));
}

} // namespace
} // namespace vorlen
