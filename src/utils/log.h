// The process-wide log: "HH:MM:SS [LEVEL] message" (UTC) to the terminal and to vorlen.log.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace vorlen::log {

/// The module a record comes from. Carried by the record, never written in the line.
enum class Target { Vorlen, Server, App, Data, Utils };

/// Sets up the terminal output and the file vorlen.log in app_dir(Data) (or the working
/// directory when that fails). Never fails towards the caller; runs once.
void setup();

/// Whether setup() installed the logger.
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
