// Message boxes, the folder chooser and the two error reports of the API work.
//
// With VORLEN_DIALOG_LOG or VORLEN_DIALOG_ANSWERS set, no window is shown: each dialog is
// appended as one compact JSON line to the file VORLEN_DIALOG_LOG names (when it is set), the
// moment it is answered, and yes/no boxes and folder choosers take their answers from the lines
// of the file VORLEN_DIALOG_ANSWERS names, counted together from 1 over the whole process.
// Without them the native dialogs are used; where no window can be shown, yes/no boxes answer
// No, folder choosers cancel, and one warn line says so.
#pragma once

#include "utils/error.h"
#include "utils/platform/platform.h"
#include "utils/questions.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

using platform::Answer;
using platform::Buttons;
using platform::Icon;
using MessageBoxSpec = platform::MessageBoxSpec;

/// Shows a modal message box and returns the answer (Answer::Ok for OK boxes). A yes/no box that
/// cannot be shown answers No; an OK box that cannot be shown is only logged.
Answer message_box(const MessageBoxSpec& spec);

/// A yes/no question box; true for Yes.
bool ask_yes_no(std::string title, std::string text, Icon icon, Answer default_button);

/// A modal folder chooser; empty when cancelled or unavailable.
std::optional<std::string> choose_folder(std::string_view title, std::string_view default_path);

/// Error log line (target vorlen::utils), then a box titled "Error" with the message, OK button
/// and error icon.
void show_error(std::string_view message);

/// For a failed outcome: box titled `message` with "<message>:\n\n<error>", then the log line
/// "<message>: <error>". Does nothing on success.
void report_failure(const Result<void>& outcome, std::string_view message);

/// report_failure for each failure: the box titled with its outer message, its cause as the text.
void report_failures(const Failures& failures);

/// show_error for each failure, with its whole text.
void show_errors(const Failures& failures);

/// The program's answers: the real yes/no boxes (or their headless record).
class DialogQuestions final : public Questions {
public:
    bool ask_yes_no(const Question& question) override;
    void tell(const Notice& notice) override;
};

} // namespace vorlen
