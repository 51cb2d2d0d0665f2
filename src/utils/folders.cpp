// The known folders and vorlen's folder inside each.
#include "utils/folders.h"

#include "utils/platform/platform.h"

namespace vorlen {

namespace {

platform::KnownFolder known_folder_of(FolderKind kind) {
    switch (kind) {
    case FolderKind::Config: return platform::KnownFolder::RoamingAppData;
    case FolderKind::Data: return platform::KnownFolder::LocalAppData;
    case FolderKind::Cache: return platform::KnownFolder::Cache;
    }
    return platform::KnownFolder::LocalAppData;
}

[[nodiscard]] Result<void> create_with_parents(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
        return std::unexpected(Error::from_os(ec));
    return {};
}

} // namespace

Result<std::filesystem::path> known_folder_root(FolderKind kind) {
    auto root = TRY(platform::known_folder(known_folder_of(kind)));
    TRY(create_with_parents(root));
    return root;
}

Result<std::filesystem::path> app_dir(FolderKind kind) {
    auto dir = TRY(known_folder_root(kind)) / "vorlen";
    TRY(create_with_parents(dir));
    return dir;
}

} // namespace vorlen
