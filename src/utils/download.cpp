// Downloading a file over HTTPS through a ".part" file that takes the name only when complete.
#include "utils/download.h"

#include "utils/files.h"
#include "utils/http.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/progress.h"

#include <fmt/format.h>

#include <system_error>

namespace vorlen {
namespace fs = std::filesystem;

Result<void> download_file(const std::string& url, const fs::path& path) {
    return download_file(url, path, [](const fs::path&) -> Result<void> { return {}; });
}

Result<void> download_file(const std::string& url, const fs::path& path, const DownloadCheck& check) {
    log::info(log::Target::Utils, "Downloading '{}' to '{}'", url, path_to_utf8(path));
    TRY(create_parent_dir(path));
    std::string create_failed = "Failed to create file: " + path_to_utf8(path);
    std::string write_failed = fmt::format("Failed to write to '{}'", path_to_utf8(path));
    // The final name is taken only by a complete body; a directory there would make the rename
    // fail after the whole download, so it is refused first.
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return fail_os(create_failed, std::make_error_code(std::errc::is_a_directory));

    fs::path part = path;
    part += ".part";
    auto file = OutputFile::create(part);
    if (!file)
        return fail(create_failed, std::move(file).error());

    Progress::global().phase(ProgressPhase::Download, std::nullopt);
    auto streamed = http_stream(
        url, [&](std::string_view piece) { return (*file)->write(piece); }, kDownloadLimit);
    if (!streamed) {
        (void)(*file)->close();
        remove_quietly(part);
        // Only the disk refusing a piece is a write failure; a body that breaks off or stalls is
        // the network's.
        if (streamed.error().stage == StreamStage::Sink)
            return fail(write_failed, std::move(streamed.error().error));
        return fail(fmt::format("Failed to download '{}'", url), std::move(streamed.error().error));
    }
    if (auto closed = (*file)->close(); !closed) {
        remove_quietly(part);
        return fail(write_failed, std::move(closed).error());
    }
    if (auto checked = check(part); !checked) {
        remove_quietly(part);
        return checked;
    }
    if (auto moved = platform::move_replace(part, path); !moved) {
        remove_quietly(part);
        return fail(create_failed, std::move(moved).error());
    }
    return {};
}

} // namespace vorlen
