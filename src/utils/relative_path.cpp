// The one rule for names that come from outside and must stay below a folder.
#include "utils/relative_path.h"

#include "utils/paths.h"
#include "utils/text.h"

namespace vorlen {

namespace {

bool has_drive_prefix(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' && is_alpha(name[0]);
}

} // namespace

// The stem ends at the first dot, so "nul.tar.gz" is tested as "nul". Both ends are trimmed, so "
// con" counts as a device too.
bool is_reserved_device_name(std::string_view name) {
    // Windows drops the extension and trailing spaces before it looks for a device.
    const std::string_view stem = trim(name.substr(0, name.find('.')), " ");
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
        if (equals_ignoring_case(stem, device))
            return true;
    // The length test comes first, so stem[3] exists. "COM1" is refused, while "COM0" and "COM10"
    // are ordinary names.
    return stem.size() == 4 &&
           (equals_ignoring_case(stem.substr(0, 3), "COM") || equals_ignoring_case(stem.substr(0, 3), "LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length 4 keeps the NUL in the set; built from the literal alone, the view would
    // end before it.
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos &&
           !is_reserved_device_name(name);
}

std::expected<RelativePath, PathFault> resolve_relative(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(PathFault::Nul);
    // Tested before the colon, so "C:/x" is reported as Absolute and not as Colon.
    if ((!text.empty() && is_path_separator(text.front())) || has_drive_prefix(text))
        return std::unexpected(PathFault::Absolute);
    if (text.find(':') != std::string_view::npos)
        return std::unexpected(PathFault::Colon);

    RelativePath path;
    path.is_directory = !text.empty() && is_path_separator(text.back());
    std::size_t start = 0;
    // `start` may equal the size: "a/" then yields a last empty part, which is dropped, and empty
    // text yields no components.
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !is_path_separator(text[end]))
            ++end;
        std::string_view part = text.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // Checked at each step, not on the final result: "a/../b" gives "b", but "a/../../b"
            // is refused at the second "..".
            if (path.components.empty())
                return std::unexpected(PathFault::LeavesBase);
            path.components.pop_back();
            continue;
        }
        if (is_reserved_device_name(part))
            return std::unexpected(PathFault::Reserved);
        path.components.emplace_back(part);
    }
    return path;
}

std::filesystem::path join_below(const std::filesystem::path& base, const RelativePath& path) {
    std::filesystem::path out = base;
    for (const auto& component : path.components) {
        // Plain string appends, so a path without components returns `base` unchanged.
        out += std::filesystem::path::preferred_separator;
        out += path_from_utf8(component);
    }
    return out;
}

} // namespace vorlen
