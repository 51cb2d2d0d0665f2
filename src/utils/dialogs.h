// Message boxes, the folder chooser and the two error reports of the API work.
//
// With VORLEN_DIALOG_LOG or VORLEN_DIALOG_ANSWERS set, no window is shown: each dialog is
// appended as one JSON line to the log and answered from the answers file.
#pragma once

#include "utils/error.h"
#include "utils/platform/platform.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

using platform::Answer;
using platform::Buttons;
using platform::Icon;
using MessageBoxSpec = platform::MessageBoxSpec;

/// Shows a modal message box and returns the answer (Answer::Ok for OK boxes). A yes/no box that
/// cannot be shown answers No.
Answer message_box(const MessageBoxSpec& spec);

/// A yes/no question box; true for Yes.
bool ask_yes_no(std::string title, std::string text, Icon icon, Answer default_button);

/// A modal folder chooser; empty when cancelled or unavailable.
std::optional<std::string> choose_folder(std::string_view title, std::string_view default_path);

/// Error log line (target vorlen::utils), then an "Error" box with the message.
void show_error(std::string_view message);

/// For a failed outcome: box titled `message` with "<message>:\n\n<error>", then the log line
/// "<message>: <error>". Does nothing on success.
void report_failure(const Result<void>& outcome, std::string_view message);

} // namespace vorlen
