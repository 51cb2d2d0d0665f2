// The download cache: archives kept below the cache folder, fetched once and extracted from there.
#pragma once

#include "utils/download.h"
#include "utils/error.h"
#include "utils/unzip.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

/// Where the download cache keeps `cache_name` (a plain file name); empty without a cache folder.
std::optional<std::filesystem::path> cached_archive_path(std::string_view cache_name);

/// Gets the archive from the download cache (known_folder_root(Cache)/vorlen/cache/<cache_name>)
/// or downloads it there, and extracts it into `target_directory`. Without a cache folder the
/// archive goes to `download_path` and is deleted after extraction (kept when extraction fails).
/// A cached archive that fails to extract is removed, so the next call downloads it afresh.
/// `cache_name` must be a plain file name. Fails with "Failed to download: <why>" or
/// "Failed to extract: <why>"; on success says what the extraction created. A refusal for want of
/// room names `drive_folder` (empty: `target_directory`).
///
/// `sha256` is the hash a repository lists for the archive: a download that differs is refused
/// ("Failed to download '<url>': its SHA-256 is <x>, the repository lists <y>") and nothing is
/// kept. The cache keeps the SHA-256 it checked beside each archive (`<name>.sha256`), so a
/// cached archive that no longer matches it (or `sha256`) is downloaded again.
[[nodiscard]] Result<Extracted> download_and_extract(const std::string& url, std::string_view cache_name,
                                                const std::filesystem::path& download_path,
                                                const std::filesystem::path& target_directory,
                                                const std::filesystem::path& drive_folder = {},
                                                const std::optional<std::string>& sha256 = std::nullopt);

/// Makes the cached `archive` (a path cached_archive_path() gave) usable: kept when it matches
/// `sha256` or the hash the cache kept for it, else downloaded from `url` again, checked as
/// download_and_extract() checks it, with the hash it checked kept beside it.
[[nodiscard]] Result<void> fill_cache(const std::string& url, const std::filesystem::path& archive,
                                      const std::optional<std::string>& sha256);

/// The check download_file() takes for an archive the repository lists `sha256` for (none: every
/// download passes). The accepted hash goes to `checked`.
DownloadCheck sha256_check(const std::string& url, const std::optional<std::string>& sha256, std::string* checked);

} // namespace vorlen
