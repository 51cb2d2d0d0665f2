// UTF-8 text <-> filesystem paths, the same on every OS (paths are UTF-16 on Windows).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorlen {

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

/// The path as displayable UTF-8 text.
inline std::string path_to_utf8(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

/// The path as UTF-8 text with "/" separators on every OS, as data.json keeps relative paths.
inline std::string generic_utf8(const std::filesystem::path& path) {
    std::u8string text = path.generic_u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

/// The path without a trailing separator ("game/" and "game" are one folder); a root keeps it.
inline std::filesystem::path without_trailing_separator(std::filesystem::path path) {
    while (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

} // namespace vorlen
