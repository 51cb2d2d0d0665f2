// Fatal reports: the hook for unexpected failures of any thread, and exit_on_failure.
#pragma once

#include "utils/error.h"

#include <string>
#include <string_view>

namespace vorlen {

/// Installs the std::terminate handler that reports "Panic: ..." and the "Unexpected Error" box,
/// then aborts the process. Runs first, before logging exists. Threads that must outlive a
/// failure catch it themselves and call report_panic(describe_current_exception()).
void install_fatal_hook();

/// Reports an unexpected failure: "Panic: <description>" log line, the description on standard
/// error, and the "Unexpected Error" box. Returns when the box is closed.
void report_panic(std::string_view description);

/// Describes the exception currently being handled (for report_panic): "<type>: <what()>".
std::string describe_current_exception();

/// Box titled `context` with "<context>:\n\n<error>", then the error log line "<context>:
/// <error>" (target vorlen::utils), then exit status -1 (255 on Linux) at once, from any thread.
/// Nothing is saved.
[[noreturn]] void exit_on_failure(std::string_view context, const Error& error);

/// exit_on_failure with the error's outer message as the context and its cause as the error.
[[noreturn]] void exit_on_failure(const Error& error);

} // namespace vorlen
