// The shared file helpers: reading, creating and removing with the OS's own messages.
#include "utils/files.h"

#include "support/test_support.h"

namespace vorlen {
namespace {

namespace fs = std::filesystem;
using testing::FailsWith;
using testing::IsOk;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(Files, read_whole_file_gives_the_bytes_or_the_os_error) {
    TempDir dir;
    // The explicit length of 5 keeps the bytes after the zero; a plain C string would end at "a".
    // The \r\n shows that line ends are not translated.
    write_file(dir / "f", std::string("a\0b\r\n", 5));
    auto text = read_whole_file(dir / "f");
    ASSERT_THAT(text, IsOk());
    EXPECT_EQ(*text, std::string("a\0b\r\n", 5));
    EXPECT_THAT(read_whole_file(dir / "missing"), FailsWith("No such file or directory"));
    // On Linux a folder can be opened for reading and fails only at the read, so this covers a
    // later error than the missing file does.
    EXPECT_THAT(read_whole_file(dir.path()), FailsWith("Is a directory"));
}

TEST(Files, output_file_writes_through_and_create_empty_truncates) {
    TempDir dir;
    auto file = OutputFile::create(dir / "out");
    ASSERT_THAT(file, IsOk());
    ASSERT_THAT((*file)->write("abc"), IsOk());
    // Read while the file is still open: the bytes must be there before close().
    EXPECT_EQ(read_file(dir / "out"), "abc") << "no buffer of its own";
    ASSERT_THAT((*file)->close(), IsOk());
    EXPECT_THAT(OutputFile::create(dir / "no" / "out"), FailsWith("No such file or directory"));

    // The file still holds "abc" here, so an empty result proves truncation.
    ASSERT_THAT(create_empty_file(dir / "out"), IsOk());
    EXPECT_EQ(read_file(dir / "out"), "");
    EXPECT_THAT(create_empty_file(dir.path()), FailsWith("Is a directory"));
}

TEST(Files, remove_path_handles_every_kind_of_entry) {
    TempDir tmp;
    write_file(tmp / "file", "x");
    write_file(tmp / "dir" / "a" / "b", "x");
    write_file(tmp / "target" / "keep", "linked to, not owned");
    fs::create_directory_symlink(tmp / "target", tmp / "dirlink");
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");

    // "nothing" was never created: removing a missing entry counts as success.
    for (const char* name : {"file", "dir", "dirlink", "dangling", "nothing"}) {
        SCOPED_TRACE(name);
        EXPECT_THAT(remove_path(tmp / name), IsOk());
        // symlink_status looks at the link itself. Following it would report "dangling" as absent
        // even if the link were still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / name)));
    }
    EXPECT_EQ(read_file(tmp / "target" / "keep"), "linked to, not owned");
    // The loop has already removed "file", so here the parent is missing too, and that is also a
    // success.
    EXPECT_THAT(remove_path(tmp / "file" / "below"), IsOk());
}


} // namespace
} // namespace vorlen
