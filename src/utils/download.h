// Downloading a file over HTTPS.
#pragma once

#include "utils/error.h"

#include <filesystem>
#include <string>

namespace vorlen {

/// Downloads `url` (https only, a 2xx answer) into `path`. The body goes to "<path>.part",
/// renamed over `path` on success and removed on failure, so no partial file ever takes the name
/// and a file already at `path` survives a failed download. Messages name `path`, never the .part.
[[nodiscard]] Result<void> download_file(const std::string& url, const std::filesystem::path& path);

} // namespace vorlen
