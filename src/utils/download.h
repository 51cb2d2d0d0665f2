// Downloading a file over HTTPS.
#pragma once

#include "utils/error.h"

#include <filesystem>
#include <functional>
#include <string>

namespace vorlen {

/// Downloads `url` (https only, a 2xx answer) into `path`. The body goes to "<path>.part",
/// renamed over `path` on success and removed on failure, so no partial file ever takes the name
/// and a file already at `path` survives a failed download. Messages name `path`, never the .part.
[[nodiscard]] Result<void> download_file(const std::string& url, const std::filesystem::path& path);

/// Looks at the complete download, still under its ".part" name; an error keeps it from taking
/// the final name.
using DownloadCheck = std::function<Result<void>(const std::filesystem::path& part)>;

/// As download_file, but `check` must accept the complete ".part" before it is renamed. Its error
/// is returned as it stands; the .part is removed and a file already at `path` stays as it was.
[[nodiscard]] Result<void> download_file(const std::string& url, const std::filesystem::path& path,
                                         const DownloadCheck& check);

} // namespace vorlen
