// Opening folders in the file manager, with the reasons shown when it cannot be done.
#include "utils/desktop.h"

#include "utils/dialogs.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"

#include <fmt/format.h>

namespace vorlen {

void open_directory(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        show_error(fmt::format("'{}' doesn't exist. You might have to start the game once to generate it.",
                               path_to_utf8(path)));
        return;
    }
    auto opened = platform::open_in_file_manager(path);
    if (opened)
        return;
    const auto& failure = opened.error();
    if (failure.kind == platform::FileManagerError::Kind::NotFound) {
        show_error(failure.error.to_string());
        return;
    }
    show_error(fmt::format("Failed to open directory: {}", failure.error.to_string()));
}

} // namespace vorlen
