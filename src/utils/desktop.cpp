// Opening folders in the file manager, with the reasons when it cannot be done.
#include "utils/desktop.h"

#include "utils/paths.h"
#include "utils/platform/platform.h"

#include <fmt/format.h>

namespace vorlen {

// Observable texts: keep word for word.
Result<void> open_directory(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return fail(fmt::format("'{}' doesn't exist. You might have to start the game once to generate it.",
                                path_to_utf8(path)));
    auto opened = platform::open_in_file_manager(path);
    if (opened)
        return {};
    const auto& failure = opened.error();
    if (failure.kind == platform::FileManagerError::Kind::NotFound)
        return std::unexpected(failure.error);
    return fail("Failed to open directory", failure.error);
}

} // namespace vorlen
