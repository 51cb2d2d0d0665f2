// The zip central directory as stored, read without libzip.
#pragma once

#include "utils/error.h"

#include <filesystem>
#include <vector>

namespace vorlen::detail {

/// For each entry in central-directory order: whether its stored name holds a NUL. libzip 1.7.3
/// turns a NUL in an entry name into a blank before any of its functions shows the name.
[[nodiscard]] Result<std::vector<bool>> names_with_nul(const std::filesystem::path& archive);

} // namespace vorlen::detail
