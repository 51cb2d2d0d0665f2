// Downloading files, extracting zip archives, and the download cache.
#pragma once

#include "utils/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vorlen {

/// Creates the directory that will hold `path`, with its parents. A bare file name needs none;
/// a path without a parent (a root, a drive, nothing) fails.
[[nodiscard]] Result<void> create_parent_dir(const std::filesystem::path& path);

/// Downloads `url` (https only, a 2xx answer) into `path`. The body goes to "<path>.part",
/// renamed over `path` on success and removed on failure, so no partial file ever takes the name
/// and a file already at `path` survives a failed download. Messages name `path`, never the .part.
[[nodiscard]] Result<void> download_file(const std::string& url, const std::filesystem::path& path);

/// Extracts every entry of the zip `archive` below `directory` (stored, deflate and bzip2 only;
/// entry names may not leave `directory`). Entries written before a failing one stay.
[[nodiscard]] Result<void> unzip(const std::filesystem::path& archive,
                                 const std::filesystem::path& directory);

/// Gets the archive from the download cache (known_folder_root(Cache)/vorlen/cache/<cache_name>)
/// or downloads it there, and extracts it into `target_directory`. Without a cache folder the
/// archive goes to `download_path` and is deleted after extraction (kept when extraction fails).
/// A cached archive that fails to extract is removed, so the next call downloads it afresh.
/// `cache_name` must be a plain file name. Returns true on failure, which it has already shown
/// to the user.
bool download_and_extract(const std::string& url, std::string_view cache_name,
                          const std::filesystem::path& download_path,
                          const std::filesystem::path& target_directory);

} // namespace vorlen
