// The download cache: archives kept below the cache folder, fetched once and extracted from there.
#include "utils/download_cache.h"

#include "utils/download.h"
#include "utils/files.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/relative_path.h"
#include "utils/unzip.h"
#include "utils/url.h"

#include <fmt/format.h>

#include <optional>

namespace vorlen {
namespace fs = std::filesystem;

namespace {

using log::Target;

// Observable text: keep word for word.
constexpr std::string_view kDownloadFailed = "Failed to download";
constexpr std::string_view kExtractFailed = "Failed to extract";

} // namespace

std::optional<fs::path> cached_archive_path(std::string_view cache_name) {
    if (!is_plain_name(cache_name))
        return std::nullopt;
    auto dir = download_cache_dir();
    if (!dir)
        return std::nullopt;
    return *dir / path_from_utf8(cache_name);
}

Result<Extracted> download_and_extract(const std::string& url, std::string_view cache_name, const fs::path& download_path,
                                  const fs::path& target_directory, const fs::path& drive_folder) {
    // Only a bare file name may come in: it reaches the cache folder from metadata.
    if (!is_plain_name(cache_name))
        return fail(std::string(kDownloadFailed),
                    Error(fmt::format("Invalid cache file name: '{}'", to_valid_utf8(cache_name))));
    const std::optional<fs::path> cached = cached_archive_path(cache_name);
    fs::path archive = cached ? *cached : download_path;

    if (cached && entry_exists(archive))
        log::info(Target::Utils, "Found '{}' in cache", url);
    else
        TRY_CTX(download_file(url, archive), std::string(kDownloadFailed));

    auto extracted = unzip(archive, target_directory, drive_folder.empty() ? target_directory : drive_folder);
    if (!extracted) {
        // A bad cached archive would fail every later try; the next one downloads it afresh.
        if (cached) {
            if (auto removed = platform::delete_file(archive); !removed)
                log::error(Target::Utils, "Failed to remove '{}' from the cache: {}", path_to_utf8(archive),
                           removed.error().to_string());
        }
        return fail(std::string(kExtractFailed), std::move(extracted).error());
    }

    if (!cached) {
        if (auto removed = platform::delete_file(archive); !removed)
            log::error(Target::Utils, "Failed to cleanup '{}' after extraction: {}", path_to_utf8(archive),
                       removed.error().to_string());
    }
    return extracted;
}

} // namespace vorlen
