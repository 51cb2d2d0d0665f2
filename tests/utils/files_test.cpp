// The shared file helpers: reading, creating and removing with the OS's own messages.
#include "utils/files.h"

#include "support/test_support.h"

#include <sys/stat.h>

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
    // The length 5 is given because the text has a zero byte in second place; without it the
    // string would end after "a". The line ending \r\n must also come back unchanged.
    write_file(dir / "f", std::string("a\0b\r\n", 5));
    auto text = read_whole_file(dir / "f");
    ASSERT_THAT(text, IsOk());
    EXPECT_EQ(*text, std::string("a\0b\r\n", 5));
    EXPECT_THAT(read_whole_file(dir / "missing"), FailsWith("No such file or directory"));
    // The folder is reported as an error and not as an empty file.
    EXPECT_THAT(read_whole_file(dir.path()), FailsWith("Is a directory"));
}

TEST(Files, output_file_writes_through_and_create_empty_truncates) {
    TempDir dir;
    write_file(dir / "out", "old text, longer than the new");
    auto file = OutputFile::create(dir / "out");
    ASSERT_THAT(file, IsOk());
    // The bytes go to the temporary name and can be read there at once. The old file stays
    // complete until close() puts the new one in its place.
    ASSERT_THAT((*file)->write("abc"), IsOk());
    EXPECT_EQ(read_file(dir / "out.vorlen-tmp"), "abc") << "no buffer of its own";
    EXPECT_EQ(read_file(dir / "out"), "old text, longer than the new") << "replaced only when complete";
    ASSERT_THAT((*file)->close(), IsOk());
    EXPECT_EQ(read_file(dir / "out"), "abc");
    EXPECT_FALSE(fs::exists(dir / "out.vorlen-tmp"));
    EXPECT_THAT(OutputFile::create(dir / "no" / "out"), FailsWith("No such file or directory"));
    fs::create_directory(dir / "folder");
    // A folder at the final name is refused at creation, before the caller has written anything.
    EXPECT_THAT(OutputFile::create(dir / "folder"), FailsWith("Is a directory"));

    // Dropped before it is complete: the file stays as it was, the temporary one goes.
    {
        // Leaves the block without close(), as a caller does that returns early on an error. The
        // destructor must then clean up.
        auto dropped = OutputFile::create(dir / "out");
        ASSERT_THAT(dropped, IsOk());
        ASSERT_THAT((*dropped)->write("half"), IsOk());
    }
    EXPECT_EQ(read_file(dir / "out"), "abc");
    EXPECT_FALSE(fs::exists(dir / "out.vorlen-tmp"));

    // This one empties the existing file, where create() above leaves it alone until close().
    ASSERT_THAT(create_empty_file(dir / "out"), IsOk());
    EXPECT_EQ(read_file(dir / "out"), "");
    EXPECT_THAT(create_empty_file(dir.path()), FailsWith("Is a directory"));
}

// Links placed at the file's name or at its temporary name, each naming a file elsewhere: what
// they name is never written, and the new file takes the name as a plain file.
TEST(Files, output_file_never_writes_through_a_link) {
    TempDir dir;
    write_file(dir / "outside" / "secret", "outside bytes");
    write_file(dir / "game" / "kept.cfg", "kept");
    const fs::path outside = dir / "outside" / "secret";
    struct Case {
        std::string name;
        std::string link; // where the link is placed, beside `name`
    };
    const Case cases[] = {
        {"a.cfg", "a.cfg.vorlen-tmp"},
        {"b.cfg", "b.cfg"},
        {"c.cfg", "c.cfg.vorlen-tmp (dangling)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const fs::path path = dir / "game" / c.name;
        // "(dangling)" is a mark for this loop and not part of a file name. The link goes to the
        // temporary name and points to a file that does not exist.
        if (c.link.ends_with("(dangling)"))
            fs::create_symlink(dir / "outside" / "made-by-us", OutputFile::temporary_for(path));
        else
            fs::create_symlink(outside, dir / "game" / c.link);
        auto file = OutputFile::create(path);
        ASSERT_THAT(file, IsOk());
        ASSERT_THAT((*file)->write("new setting"), IsOk());
        ASSERT_THAT((*file)->close(), IsOk());
        EXPECT_EQ(read_file(outside), "outside bytes");
        // Opening a dangling link for creation would make the file it points to, so this file must
        // not have come into being.
        EXPECT_FALSE(fs::exists(dir / "outside" / "made-by-us"));
        // symlink_status looks at the entry itself. A plain status would follow a link and call it
        // a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(read_file(path), "new setting");
        // Asked through symlink_status because fs::exists on the path reports a dangling link as
        // absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(OutputFile::temporary_for(path))));
    }
}

TEST(Files, rewrite_in_place_keeps_hard_links_and_refuses_anything_but_a_plain_file) {
    TempDir dir;
    write_file(dir / "a.cfg", "a longer old text");
    // Both names now belong to one file. Replacing "a.cfg" by a rename would give it a new file
    // and leave the old text under "profile.cfg", so the rewrite has to change the contents where
    // they are.
    fs::create_hard_link(dir / "a.cfg", dir / "profile.cfg");
    // The new text has 3 bytes and the old one 17, so the rewrite must also cut off the rest.
    ASSERT_THAT(rewrite_in_place(dir / "a.cfg", "new", platform::Sync::ToDisk), IsOk());
    EXPECT_EQ(read_file(dir / "a.cfg"), "new");
    EXPECT_EQ(read_file(dir / "profile.cfg"), "new");

    write_file(dir / "outside", "outside bytes");
    fs::create_symlink(dir / "outside", dir / "link.cfg");
    // The link is refused outright, not replaced, and the file it names keeps its bytes.
    EXPECT_FALSE(rewrite_in_place(dir / "link.cfg", "x", platform::Sync::None));
    EXPECT_EQ(read_file(dir / "outside"), "outside bytes");
    // A pipe nobody reads would block a plain open for writing forever.
    ASSERT_EQ(::mkfifo((dir / "pipe.cfg").c_str(), 0600), 0);
    EXPECT_FALSE(rewrite_in_place(dir / "pipe.cfg", "x", platform::Sync::None));
}

TEST(Files, check_plain_file_names_what_is_there_instead) {
    TempDir dir;
    write_file(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_symlink(dir / "folder", dir / "folder_link");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Each reason describes the entry itself: a link to a file and a link to a folder are both
    // just links, because the check does not follow them.
    const std::pair<fs::path, std::string> cases[] = {
        {dir / "missing", "it does not exist"},
        {dir / "link", "it is a link"},
        {dir / "folder_link", "it is a link"},
        {dir / "folder", "it is a folder"},
        {dir / "pipe", "it is a named pipe"},
        {"/dev/null", "it is a device"},
    };
    EXPECT_THAT(check_plain_file(dir / "file"), IsOk());
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path.string());
        EXPECT_THAT(check_plain_file(path), FailsWith(reason));
    }
    // Read whole, or refused for the same reasons without waiting on the pipe.
    EXPECT_EQ(read_plain_file(dir / "file", 1).value(), "x");
    // The limit of 100 plays no part here; the kind of entry decides. In the read above, a
    // one-byte file passes a limit of 1, so a file exactly as large as the limit is accepted.
    EXPECT_THAT(read_plain_file(dir / "pipe", 100), FailsWith("it is a named pipe"));
    EXPECT_THAT(read_plain_file(dir / "link", 100), FailsWith("it is a link"));
    // 3145728 bytes against a limit of 2097152. The message gives the limit in units of 1024 *
    // 1024, hence "2 MB".
    write_file(dir / "big", std::string(3 * 1024 * 1024, 'x'));
    EXPECT_THAT(read_plain_file(dir / "big", 2 * 1024 * 1024), FailsWith("the file is larger than 2 MB"));
}

TEST(Files, remove_path_handles_every_kind_of_entry) {
    TempDir tmp;
    write_file(tmp / "file", "x");
    write_file(tmp / "dir" / "a" / "b", "x");
    write_file(tmp / "target" / "keep", "linked to, not owned");
    fs::create_directory_symlink(tmp / "target", tmp / "dirlink");
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");

    // "nothing" was never created: removing what is absent counts as success, so callers need not
    // look first.
    for (const char* name : {"file", "dir", "dirlink", "dangling", "nothing"}) {
        SCOPED_TRACE(name);
        EXPECT_THAT(remove_path(tmp / name), IsOk());
        // Looks at the entry without following it, or a dangling link still in place would pass as
        // removed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / name)));
    }
    // Removing "dirlink" must take the link alone; going down through it would have deleted this
    // file.
    EXPECT_EQ(read_file(tmp / "target" / "keep"), "linked to, not owned");
    // "file" went in the loop above, so even the parent of this path is missing, and that is no
    // error either.
    EXPECT_THAT(remove_path(tmp / "file" / "below"), IsOk());
}


} // namespace
} // namespace vorlen
