// known_folder_root and app_dir: created on demand, OS errors passed on.
#include "utils/folders.h"

#include "support/test_support.h"

namespace vorlen {
namespace {

using testing::FailsWith;
using testing::IsOk;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

TEST(AppDir, creates_each_kinds_folder_with_parents_every_time) {
    TempDir dir;
    // Neither "c" nor "deep" exists yet, so the root's own parents have to be created as well.
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "c" / "deep").c_str());
    ScopedEnv data("XDG_DATA_HOME", (dir / "d").c_str());
    ScopedEnv cache("XDG_CACHE_HOME", (dir / "k").c_str());
    // Each kind has its own root, so a mix-up between two kinds gives a wrong path instead of
    // passing unnoticed.
    const std::pair<FolderKind, std::filesystem::path> cases[] = {
        {FolderKind::Config, dir / "c" / "deep" / "vorlen"},
        {FolderKind::Data, dir / "d" / "vorlen"},
        {FolderKind::Cache, dir / "k" / "vorlen"},
    };
    for (const auto& [kind, expected] : cases) {
        SCOPED_TRACE(expected.string());
        auto path = app_dir(kind);
        ASSERT_THAT(path, IsOk());
        EXPECT_EQ(*path, expected);
        EXPECT_TRUE(std::filesystem::is_directory(expected));
        // Not cached: a removed folder comes back on the next call.
        std::filesystem::remove(expected);
        ASSERT_THAT(app_dir(kind), IsOk());
        EXPECT_TRUE(std::filesystem::is_directory(expected));
    }
}

TEST(AppDir, a_file_in_the_way_is_the_os_error) {
    TempDir dir;
    // The root itself is fine here; the app's own folder name is taken by a regular file.
    ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
    write_file(dir / "vorlen", "not a folder");
    EXPECT_THAT(app_dir(FolderKind::Data), FailsWith("Not a directory"));

    // This hides the first value until the end of the test. The root now lies below a regular
    // file, so known_folder_root fails already, before any app folder is added.
    ScopedEnv blocked("XDG_DATA_HOME", (dir / "vorlen" / "below").c_str());
    EXPECT_THAT(known_folder_root(FolderKind::Data), FailsWith("Not a directory"));
}

TEST(AppDir, unresolvable_folder) {
    // Both must be unset: without XDG_DATA_HOME the XDG default lies under HOME, which would still
    // give a folder.
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_THAT(app_dir(FolderKind::Data), FailsWith("App data directories not supported"));
}

} // namespace
} // namespace vorlen
