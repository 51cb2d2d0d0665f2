// The download cache: archives kept below the cache folder, fetched once and extracted from there.
#include "utils/download_cache.h"

#include "utils/download.h"
#include "utils/files.h"
#include "utils/hash.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/relative_path.h"
#include "utils/text.h"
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

constexpr std::string_view kHashSuffix = ".sha256";

fs::path hash_file_of(const fs::path& archive) {
    fs::path sidecar = archive;
    sidecar += kHashSuffix;
    return sidecar;
}

// What the archive must hash to for the cache to use it: the repository's word first, else what
// was checked when it was downloaded. None for an archive cached before vorlen kept the hash.
std::optional<std::string> expected_hash(const fs::path& archive, const std::optional<std::string>& sha256) {
    if (sha256)
        return sha256;
    auto kept = read_plain_file(hash_file_of(archive), 256);
    if (!kept)
        return std::nullopt;
    std::string text(trim(*kept, " \t\r\n"));
    if (text.empty())
        return std::nullopt;
    return text;
}

// A cached archive that no longer hashes to what was checked (a disk fault, a hand edit, another
// release under the same name) is not used.
bool cached_archive_usable(const std::string& url, const fs::path& archive, const std::optional<std::string>& sha256) {
    if (!entry_exists(archive))
        return false;
    auto expected = expected_hash(archive, sha256);
    if (!expected)
        return true;
    auto actual = sha256_file(archive);
    if (actual && same_digest(*actual, *expected))
        return true;
    log::warn(Target::Utils, "The cached '{}' no longer matches its SHA-256; downloading it again", url);
    return false;
}

void keep_hash(const fs::path& archive, const std::string& hash) {
    if (auto written = replace_file(hash_file_of(archive), hash + "\n"); !written)
        log::warn(Target::Utils, "Failed to keep the SHA-256 of '{}': {}", path_to_utf8(archive),
                  written.error().to_string());
}

} // namespace

Result<void> fill_cache(const std::string& url, const fs::path& archive, const std::optional<std::string>& sha256) {
    if (cached_archive_usable(url, archive, sha256)) {
        log::info(Target::Utils, "Found '{}' in cache", url);
        return {};
    }
    std::string checked;
    remove_quietly(hash_file_of(archive));
    TRY_CTX(download_file(url, archive, sha256_check(url, sha256, &checked)), std::string(kDownloadFailed));
    keep_hash(archive, checked);
    return {};
}

std::optional<fs::path> cached_archive_path(std::string_view cache_name) {
    if (!is_plain_name(cache_name))
        return std::nullopt;
    auto dir = download_cache_dir();
    if (!dir)
        return std::nullopt;
    return *dir / path_from_utf8(cache_name);
}

DownloadCheck sha256_check(const std::string& url, const std::optional<std::string>& sha256, std::string* checked) {
    return [url, sha256, checked](const fs::path& part) -> Result<void> {
        if (!sha256 && !checked)
            return {};
        auto actual = sha256_file(part);
        if (!actual)
            return fail(fmt::format("Failed to download '{}'", url), std::move(actual).error());
        // Observable text: keep word for word.
        if (sha256 && !same_digest(*actual, *sha256))
            return fail(fmt::format("Failed to download '{}'", url),
                        Error(fmt::format("its SHA-256 is {}, the repository lists {}", *actual,
                                          to_valid_utf8(*sha256))));
        if (checked)
            *checked = *actual;
        return {};
    };
}

Result<Extracted> download_and_extract(const std::string& url, std::string_view cache_name, const fs::path& download_path,
                                  const fs::path& target_directory, const fs::path& drive_folder,
                                  const std::optional<std::string>& sha256) {
    // Only a bare file name may come in: it reaches the cache folder from metadata.
    if (!is_plain_name(cache_name))
        return fail(std::string(kDownloadFailed),
                    Error(fmt::format("Invalid cache file name: '{}'", to_valid_utf8(cache_name))));
    const std::optional<fs::path> cached = cached_archive_path(cache_name);
    fs::path archive = cached ? *cached : download_path;

    if (cached)
        TRY(fill_cache(url, archive, sha256));
    else
        TRY_CTX(download_file(url, archive, sha256_check(url, sha256, nullptr)), std::string(kDownloadFailed));

    auto extracted = unzip(archive, target_directory, drive_folder.empty() ? target_directory : drive_folder);
    if (!extracted) {
        // A bad cached archive would fail every later try; the next one downloads it afresh.
        if (cached) {
            if (auto removed = platform::delete_file(archive); !removed)
                log::error(Target::Utils, "Failed to remove '{}' from the cache: {}", path_to_utf8(archive),
                           removed.error().to_string());
            remove_quietly(hash_file_of(archive));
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
