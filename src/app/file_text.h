// Reading a whole file as text with the operating system's message on failure.
#pragma once

#include "utils/error.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace vorlen::detail {

/// The whole file, or the OS error (a directory fails with "Is a directory").
[[nodiscard]] inline Result<std::string> read_text_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return std::unexpected(Error::from_os(std::make_error_code(std::errc::is_a_directory)));
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        int err = errno ? errno : EIO;
        return std::unexpected(Error::from_os(std::error_code(err, std::generic_category())));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::unexpected(Error::from_os(std::make_error_code(std::errc::io_error)));
    return text;
}

/// Creates (or truncates) the file, so that a failure to create is told apart from a failure to
/// write the content afterwards.
[[nodiscard]] inline Result<void> create_empty_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return std::unexpected(Error::from_os(std::make_error_code(std::errc::is_a_directory)));
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        int err = errno ? errno : EIO;
        return std::unexpected(Error::from_os(std::error_code(err, std::generic_category())));
    }
    return {};
}

} // namespace vorlen::detail
