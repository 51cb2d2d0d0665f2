// The one rule for names that come from outside (metadata, archives) and must stay below a
// folder: mod ids, cache names, a mod's `files` entries and zip entry names.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

/// "/" and "\" both separate, on every OS: archives and metadata made on Windows use "\".
constexpr bool is_path_separator(char c) { return c == '/' || c == '\\'; }

/// A name Windows takes for a device whatever the folder: CON, PRN, AUX, NUL, COM1-9 and LPT1-9,
/// in any case, alone or before an extension ("nul.txt"), trailing spaces ignored.
bool is_reserved_device_name(std::string_view name);

/// One file name: not empty, "." or "..", without "/", "\", ":" or NUL, and not a device name
/// (Windows cannot make such a file, so it is refused on every OS).
bool is_plain_name(std::string_view name);

/// Why a relative path was refused.
enum class PathFault {
    Nul,        // a NUL would cut the path short at the OS and name something else
    Absolute,   // a leading separator, or a drive ("C:") at the start
    Colon,      // a colon elsewhere: "a/C:/x" joins to "C:/x" on Windows, and "a/b:c" names an
                // alternate data stream of "a/b"
    LeavesBase, // ".." climbs above the folder
    Reserved,   // a component Windows takes for a device ("a/COM1", "nul.txt")
};

struct RelativePath {
    std::vector<std::string> components; // "." and ".." resolved, empty parts dropped
    bool is_directory = false;           // ends in a separator
};

/// Splits `text` into components below some folder, or says why it would leave it. An empty
/// result (components empty) names the folder itself; each caller decides whether that may be.
std::expected<RelativePath, PathFault> resolve_relative(std::string_view text);

/// `base` with the components appended one by one: operator/ would let a component such as
/// "C:x" replace the whole path on Windows.
std::filesystem::path join_below(const std::filesystem::path& base, const RelativePath& path);

} // namespace vorlen
