// The known folders and vorlen's folder inside each, or beside the program in portable mode.
#include "utils/folders.h"

#include "utils/files.h"
#include "utils/platform/platform.h"

namespace vorlen {

namespace {

// Resolves where each kind of file lives, choosing between two layouts by whether a marker entry
// lies beside the executable. The choice is made anew on each call, and the other functions build
// on known_folder_root(), which creates the folder it returns.
platform::KnownFolder known_folder_of(FolderKind kind) {
    switch (kind) {
    case FolderKind::Config: return platform::KnownFolder::RoamingAppData;
    case FolderKind::Data: return platform::KnownFolder::LocalAppData;
    case FolderKind::Cache: return platform::KnownFolder::Cache;
    }
    // Reached only by a value outside the enumerators, which a cast can produce; it is treated
    // like Data.
    return platform::KnownFolder::LocalAppData;
}

const char* portable_name(FolderKind kind) {
    switch (kind) {
    case FolderKind::Config: return "config";
    case FolderKind::Data: return "data";
    case FolderKind::Cache: return "cache";
    }
    return "data";
}

} // namespace

std::optional<std::filesystem::path> portable_root() {
    auto exe = platform::current_executable();
    // When the executable's path cannot be found, the ordinary layout applies.
    if (!exe)
        return std::nullopt;
    const std::filesystem::path beside = exe->parent_path();
    if (!entry_exists(beside / "vorlen-portable"))
        return std::nullopt;
    return beside / "vorlen-data";
}

Result<std::filesystem::path> known_folder_root(FolderKind kind) {
    if (auto portable = portable_root()) {
        auto dir = *portable / portable_name(kind);
        TRY(make_directories(dir));
        return dir;
    }
    auto root = TRY(platform::known_folder(known_folder_of(kind)));
    TRY(make_directories(root));
    return root;
}

Result<std::filesystem::path> app_dir(FolderKind kind) {
    // The portable root already ends in the kind's name, as in vorlen-data/config, so no further
    // level is added.
    if (portable_root())
        return known_folder_root(kind);
    auto dir = TRY(known_folder_root(kind)) / "vorlen";
    TRY(make_directories(dir));
    return dir;
}

Result<std::filesystem::path> download_cache_dir() {
    if (portable_root())
        return known_folder_root(FolderKind::Cache);
    return TRY(known_folder_root(FolderKind::Cache)) / "vorlen" / "cache";
}

} // namespace vorlen
