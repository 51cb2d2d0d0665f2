// The process-wide log: "HH:MM:SS [LEVEL] message" (UTC) to the terminal and to vorlen.log.
#pragma once

#include "utils/platform/platform.h"

#include <fmt/format.h>

#include <string_view>

namespace vorlen::log {

/// The module a record comes from. Carried by the record, never written in the line.
enum class Target { Vorlen, Server, App, Data, Utils };

/// Sets up the terminal output (error lines to standard error, the rest to standard output, each
/// flushed at once) and the file vorlen.log in app_dir(Data), or in the working directory when
/// that fails. Records below info are dropped. Never fails towards the caller; later calls do
/// nothing. The loggers are registered with spdlog under the targets' names ("vorlen",
/// "vorlen::server", ...), and "vorlen" is spdlog's default logger, so records of libraries that
/// log through spdlog get the same lines. The file is started afresh unless `start` says Append
/// (a second start, which must not wipe the running instance's lines).
void setup(platform::LogStart start = platform::LogStart::Truncate);

/// Whether setup() installed the logger. Before that, records are dropped.
bool enabled();

void write_info(Target target, std::string_view message);
void write_warn(Target target, std::string_view message);
void write_error(Target target, std::string_view message);

template <class... Args>
void info(Target target, fmt::format_string<Args...> format, Args&&... args) {
    write_info(target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(Target target, fmt::format_string<Args...> format, Args&&... args) {
    write_warn(target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(Target target, fmt::format_string<Args...> format, Args&&... args) {
    write_error(target, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace vorlen::log
