// Message boxes and the folder chooser: native windows, or the headless recorder for tests.
#include "utils/dialogs.h"

#include "utils/log.h"
#include "utils/text.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>

namespace vorlen {

namespace {

using log::Target;

// Serialises headless dialogs: the counter, the answer taken and the line recorded belong together.
std::mutex g_headless_mutex;
// Shows message boxes and folder choosers in native windows, or answers them from a file and
// records them as JSON lines when the headless variables are set. message_box and choose_folder
// both ask headless() first, then the platform, and fall back to a logged No, Ok or cancel when no
// window can be shown. The yes/no helper, the error reports and DialogQuestions all end in
// message_box. The counter is changed only under g_headless_mutex, and it ties the order of the
// dialogs to the lines of the answers file.
int g_answered = 0; // yes/no boxes and folder choosers answered headless so far
std::once_flag g_unavailable_warning;

struct Headless {
    std::optional<std::string> log;     // VORLEN_DIALOG_LOG
    std::optional<std::string> answers; // VORLEN_DIALOG_ANSWERS
};

// The environment is read again for each dialog. One variable is enough to suppress the windows:
// with only the log set, questions take their defaults and folder choosers cancel.
std::optional<Headless> headless() {
    Headless settings{platform::env("VORLEN_DIALOG_LOG"), platform::env("VORLEN_DIALOG_ANSWERS")};
    if (!settings.log && !settings.answers)
        return std::nullopt;
    return settings;
}

// Line `number` (from 1) of the answers file, trailing white space stripped; none when the file
// or the line is missing or the line is empty.
std::optional<std::string> answer_line(const Headless& settings, int number) {
    if (!settings.answers)
        return std::nullopt;
    // Opened and read from the start each time, so the position depends on `number` alone: for 3,
    // the loop reads three lines and keeps the last.
    std::ifstream in(*settings.answers, std::ios::binary);
    std::string line;
    for (int i = 0; i < number; ++i) {
        if (!std::getline(in, line))
            return std::nullopt;
    }
    line.resize(trim_end(line, kWhitespace).size());
    if (line.empty())
        return std::nullopt;
    return line;
}

void record(const Headless& settings, const nlohmann::ordered_json& entry) {
    if (!settings.log || settings.log->empty())
        return;
    // Indent -1 keeps the entry on one line, and line breaks inside texts are escaped. The replace
    // handler substitutes invalid UTF-8, where the default would throw.
    std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // A failed write is only logged; the dialog still returns its answer.
    if (auto appended = platform::append_to_file(*settings.log, line); !appended)
        log::error(Target::Utils, "Failed to record a dialog in '{}': {}", *settings.log,
                   appended.error().to_string());
}

const char* icon_name(Icon icon) {
    switch (icon) {
    case Icon::Info: return "info";
    case Icon::Question: return "question";
    case Icon::Warning: return "warning";
    case Icon::Error: return "error";
    }
    // Reached only by a value outside the enumerators.
    return "error";
}

const char* answer_name(Answer answer) {
    switch (answer) {
    case Answer::Ok: return "ok";
    case Answer::Yes: return "yes";
    case Answer::No: return "no";
    }
    return "ok";
}

Answer headless_message_box(const Headless& settings, const MessageBoxSpec& spec) {
    std::lock_guard lock(g_headless_mutex);
    bool yes_no = spec.buttons == Buttons::YesNo;
    Answer answer = Answer::Ok;
    std::optional<std::string> invalid;
    int number = 0;
    if (yes_no) {
        number = ++g_answered;
        // The default button stands unless the line is exactly `yes` or `no`. A missing or empty
        // line is accepted silently, while another word, such as `Yes`, is kept for the error
        // below.
        answer = spec.default_button;
        auto line = answer_line(settings, number);
        if (line == "yes")
            answer = Answer::Yes;
        else if (line == "no")
            answer = Answer::No;
        else if (line)
            invalid = line;
    }
    nlohmann::ordered_json entry;
    entry["kind"] = "message";
    entry["title"] = spec.title;
    entry["text"] = spec.text;
    entry["buttons"] = yes_no ? "yesno" : "ok";
    entry["icon"] = icon_name(spec.icon);
    // Null for an OK box, which has no default to choose.
    entry["default"] = yes_no ? nlohmann::ordered_json(answer_name(spec.default_button)) : nullptr;
    entry["answer"] = answer_name(answer);
    record(settings, entry);
    // `invalid` is set only from a line that was read, so `settings.answers` holds a value here.
    if (invalid)
        log::error(Target::Utils, "Invalid answer '{}' on line {} of '{}' (expected yes or no); taking '{}'",
                   *invalid, number, *settings.answers, answer_name(answer));
    return answer;
}

std::optional<std::string> headless_folder_chooser(const Headless& settings, std::string_view title,
                                                   std::string_view default_path) {
    std::lock_guard lock(g_headless_mutex);
    // The number is used up even when there is no answers file. A missing line cancels just as
    // `cancel` does; other text is returned as the path without checking that it exists.
    auto chosen = answer_line(settings, ++g_answered);
    if (chosen == "cancel")
        chosen.reset();
    nlohmann::ordered_json entry;
    entry["kind"] = "folder";
    entry["title"] = title;
    entry["default_path"] = default_path;
    entry["answer"] = chosen ? nlohmann::ordered_json(*chosen) : nullptr;
    record(settings, entry);
    return chosen;
}

// Boxes and choosers share the flag, so the warning appears once per process; each dialog not
// shown still gets its own info line.
void warn_unavailable() {
    std::call_once(g_unavailable_warning, [] {
        log::warn(Target::Utils,
                  "Dialogs are unavailable: no window can be shown, so questions are answered No "
                  "and folder choices are cancelled");
    });
}

} // namespace

Answer message_box(const MessageBoxSpec& spec) {
    if (auto settings = headless())
        return headless_message_box(*settings, spec);
    if (auto answer = platform::native_message_box(spec))
        return *answer;
    // No question may remove or overwrite anything the user has not seen: unseen means No.
    warn_unavailable();
    bool yes_no = spec.buttons == Buttons::YesNo;
    // The log is the only place where this text can still be read, so it carries both title and
    // text.
    log::info(Target::Utils, "Dialog not shown{}: {}: {}", yes_no ? " (answered No)" : "", spec.title,
              spec.text);
    return yes_no ? Answer::No : Answer::Ok;
}

bool ask_yes_no(std::string title, std::string text, Icon icon, Answer default_button) {
    MessageBoxSpec spec{std::move(title), std::move(text), Buttons::YesNo, icon, default_button};
    return message_box(spec) == Answer::Yes;
}

std::optional<std::string> choose_folder(std::string_view title, std::string_view default_path) {
    if (auto settings = headless())
        return headless_folder_chooser(*settings, title, default_path);
    auto chosen = platform::native_folder_chooser(title, default_path);
    // Unavailable leaves the switch for the fallback below. Callers get an empty result either
    // way, so only the log tells it from a cancel by the user.
    switch (chosen.outcome) {
    case platform::ChooserOutcome::Chosen: return chosen.path;
    case platform::ChooserOutcome::Cancelled: return std::nullopt;
    case platform::ChooserOutcome::Unavailable: break;
    }
    warn_unavailable();
    log::info(Target::Utils, "Folder chooser not shown (cancelled): {}", title);
    return std::nullopt;
}

void show_error(std::string_view message) {
    // Logged before the modal box, so the line is there while the box still waits for the user.
    // report_failure does it the other way round.
    log::write_error(Target::Utils, message);
    message_box({"Error", std::string(message), Buttons::Ok, Icon::Error});
}

void report_failure(const Result<void>& outcome, std::string_view message) {
    if (outcome)
        return;
    std::string error = outcome.error().to_string();
    message_box({std::string(message), fmt::format("{}:\n\n{}", message, error), Buttons::Ok, Icon::Error});
    log::error(Target::Utils, "{}: {}", message, error);
}

void report_failures(const Failures& failures) {
    for (const Error& failure : failures) {
        // With a cause, the outer message becomes the title and only the cause follows it in the
        // text, so the message is not repeated. Without one, the failure itself is passed so that
        // the box still has an error to show.
        if (const Error* cause = failure.cause())
            report_failure(std::unexpected(*cause), failure.message());
        else
            report_failure(std::unexpected(failure), failure.message());
    }
}

void show_errors(const Failures& failures) {
    for (const Error& failure : failures)
        show_error(failure.to_string());
}

bool DialogQuestions::ask_yes_no(const Question& question) {
    // The qualification is needed: inside the class, the plain name finds this member and hides
    // the free function with four parameters.
    return vorlen::ask_yes_no(question.title, question.text, question.icon, question.default_answer);
}

void DialogQuestions::tell(const Notice& notice) {
    // The returned answer is dropped, since an OK box offers no choice.
    message_box({.title = notice.title, .text = notice.text, .buttons = Buttons::Ok, .icon = notice.icon});
}

} // namespace vorlen
