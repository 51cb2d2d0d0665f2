// The known folders and vorlen's folder inside each.
#include "utils/folders.h"

#include "utils/files.h"
#include "utils/platform/platform.h"

namespace vorlen {

namespace {

// Resolves a kind of folder to the platform's known folder, creates that folder if needed, then
// does the same for `vorlen` inside it. The first step that fails ends the chain with its error.
platform::KnownFolder known_folder_of(FolderKind kind) {
    switch (kind) {
    case FolderKind::Config: return platform::KnownFolder::RoamingAppData;
    case FolderKind::Data: return platform::KnownFolder::LocalAppData;
    case FolderKind::Cache: return platform::KnownFolder::Cache;
    }
    // Reached only by a value that is none of the enumerators; it counts as Data.
    return platform::KnownFolder::LocalAppData;
}

} // namespace

Result<std::filesystem::path> known_folder_root(FolderKind kind) {
    auto root = TRY(platform::known_folder(known_folder_of(kind)));
    TRY(make_directories(root));
    return root;
}

Result<std::filesystem::path> app_dir(FolderKind kind) {
    auto dir = TRY(known_folder_root(kind)) / "vorlen";
    TRY(make_directories(dir));
    return dir;
}

} // namespace vorlen
