// Extracting zip archives made by Python's zipfile and Info-ZIP zip.
#include "utils/unzip.h"

#include "support/test_support.h"
#include "utils/detail/central_directory.h"
#include "utils/progress.h"
#include "utils/zip_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace vorlen {
namespace {

namespace fs = std::filesystem;
using testing::FailsStartingWith;
using testing::FailsWith;
using testing::IsOk;
using testing::read_file;
using testing::TempDir;

// Every path below `root`, relative, with '/' separators.
std::set<std::string> listing(const fs::path& root) {
    // Directories are listed too: x/y/z.dll alone gives "x", "x/y" and "x/y/z.dll". The iterator
    // throws when `root` is missing, so tests in which the target may not exist ask fs::exists
    // first.
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.insert(entry.path().lexically_relative(root).generic_string());
    return paths;
}

// Each test gets a fresh directory and writes its own archive. Neither box nor target is created
// here, so a test can also tell whether unzip made the target at all.
class Unzip : public ::testing::Test {
protected:
    // The archive lies beside a box that holds only the target, so anything written outside the
    // target shows up in the box or the root.
    fs::path archive() const { return m_dir / "archive.zip"; }
    fs::path box() const { return m_dir / "box"; }
    fs::path target() const { return box() / "target"; }
    // The start of errors met while extracting entries. A file that cannot be read, one that is no
    // zip and a refusal by declared size are reported without it.
    std::string prefix() const { return "Failed to extract '" + archive().string() + "' to '" + target().string() + "': "; }

    // Looks one level deep at the box and at the root. Helper files a test puts beside the archive
    // must be gone before the call, or they are reported as strays.
    void expect_nothing_outside_target() {
        std::set<std::string> box_listing;
        if (fs::exists(box()))
            for (const auto& entry : fs::directory_iterator(box()))
                box_listing.insert(entry.path().filename().string());
        // An empty or missing box is fine too: some archives are refused before the target is
        // created.
        EXPECT_TRUE(box_listing.empty() || box_listing == std::set<std::string>{"target"})
            << ::testing::PrintToString(box_listing);
        std::set<std::string> root_listing;
        for (const auto& entry : fs::directory_iterator(m_dir.path()))
            root_listing.insert(entry.path().filename().string());
        root_listing.erase("pending"); // archives waiting for their turn
        EXPECT_TRUE(root_listing == std::set<std::string>({"archive.zip", "box"}) ||
                    root_listing == std::set<std::string>({"archive.zip"}))
            << ::testing::PrintToString(root_listing);
    }

    TempDir m_dir;
};

TEST_F(Unzip, extracts_stored_deflate_and_bzip2_entries_larger_than_the_buffer) {
    testing::python_zip(archive(), R"(
random.seed(7)
data = random.randbytes(200000)
z.writestr('stored.bin', data, compress_type=zipfile.ZIP_STORED)
z.writestr('deflated.bin', data * 2, compress_type=zipfile.ZIP_DEFLATED)
z.writestr('bzip2.bin', data[:150000], compress_type=zipfile.ZIP_BZIP2)
z.writestr('empty.txt', b'')
open(sys.argv[1] + '.data', 'wb').write(data)
)");
    // The script leaves its random bytes beside the archive, so the expected contents do not pass
    // through any unzip code.
    std::string data = read_file(archive().string() + ".data");
    fs::remove(archive().string() + ".data");
    // Without the full 200000 bytes the comparisons below would prove little, and substr would
    // quietly return less than 150000.
    ASSERT_EQ(data.size(), 200000u);

    ASSERT_THAT(unzip(archive(), target()), IsOk());
    // EXPECT_TRUE on the comparison keeps a mismatch from printing hundreds of kilobytes of binary
    // data.
    EXPECT_TRUE(read_file(target() / "stored.bin") == data);
    EXPECT_TRUE(read_file(target() / "deflated.bin") == data + data);
    EXPECT_TRUE(read_file(target() / "bzip2.bin") == data.substr(0, 150000));
    // An entry without data must still become a file, not be skipped or taken for a directory.
    EXPECT_TRUE(fs::is_regular_file(target() / "empty.txt"));
    EXPECT_EQ(fs::file_size(target() / "empty.txt"), 0u);
}

// The player's Cancel is seen between entries: the extraction stops before the next one.
TEST_F(Unzip, a_cancelled_action_stops_before_the_next_entry) {
    testing::python_zip(archive(), R"(
z.writestr('first.dll', 'one')
z.writestr('second.dll', 'two')
)");
    // Must come before cancel(), which returns false while no action runs. The scope and unzip
    // share this thread, the one that gets to see the request.
    ProgressScope scope("Installing Foo");
    ASSERT_TRUE(Progress::global().cancel());
    EXPECT_THAT(unzip(archive(), target()), FailsWith(prefix() + "Cancelled"));
    EXPECT_FALSE(fs::exists(target() / "first.dll"));
    // The request outlives the failed unzip, so a caller can tell a cancel from other errors.
    // Taking it also clears the global Progress.
    EXPECT_TRUE(Progress::global().take_cancel());
    expect_nothing_outside_target();
}

TEST_F(Unzip, builds_the_tree_from_names_with_either_separator) {
    // In the Python source '\\' is one backslash, so 'BepInEx\\plugins\\' ends in a separator and
    // stands for a directory, just as 'BepInEx/' does.
    testing::python_zip(archive(), R"(
z.writestr('x/y/z.dll', 'deep')
z.writestr('win\\style\\file.txt', 'backslashes')
z.writestr('BepInEx/', '')
z.writestr('BepInEx\\plugins\\', '')
z.writestr('a/../b.dll', 'came back')
z.writestr('./dot/./f.txt', 'dots')
z.writestr('double//slash.txt', 'double')
z.writestr('\u00e9t\u00e9.txt', 'unicode')
)");
    ASSERT_THAT(unzip(archive(), target()), IsOk());
    // There is no "a": 'a/../b.dll' is resolved as text before directories are made, so only b.dll
    // appears.
    EXPECT_EQ(listing(target()), (std::set<std::string>{
                                     "x", "x/y", "x/y/z.dll", "win", "win/style", "win/style/file.txt",
                                     "BepInEx", "BepInEx/plugins", "b.dll", "dot", "dot/f.txt", "double",
                                     "double/slash.txt", "\xC3\xA9t\xC3\xA9.txt"}));
    EXPECT_EQ(read_file(target() / "x/y/z.dll"), "deep");
    EXPECT_EQ(read_file(target() / "win/style/file.txt"), "backslashes");
    EXPECT_EQ(read_file(target() / "b.dll"), "came back");
    expect_nothing_outside_target();
}

TEST_F(Unzip, overwrites_files_of_the_same_name_and_leaves_others_alone) {
    // The old contents are longer than the new, so a file overwritten without being truncated
    // would keep a tail and fail the comparison.
    testing::write_file(target() / "BepInEx/core/BepInEx.dll", "old version, much longer than the new");
    testing::write_file(target() / "BepInEx/config/user.cfg", "settings");
    testing::python_zip(archive(), "z.writestr('BepInEx/core/BepInEx.dll', 'new')");
    ASSERT_THAT(unzip(archive(), target()), IsOk());
    EXPECT_EQ(read_file(target() / "BepInEx/core/BepInEx.dll"), "new");
    EXPECT_EQ(read_file(target() / "BepInEx/config/user.cfg"), "settings");
}

TEST_F(Unzip, refuses_names_that_leave_the_target_and_keeps_what_came_before) {
    // The absolute name points at the root of the real file system. A random suffix keeps a
    // leftover of some other run from being mistaken for a file written here.
    std::string outside = "vorlen-unzip-escape-" + std::to_string(std::random_device()());
    // The names are pasted into Python source, so a backslash is escaped twice: four in C++ are
    // two in the script and one in the archive. The reasons are compared directly and need just
    // two.
    const std::pair<std::string, std::string> cases[] = {
        {"../x", "Invalid entry name '../x': it leaves the target directory"},
        {"a/../../x", "Invalid entry name 'a/../../x': it leaves the target directory"},
        {"..\\\\x", "Invalid entry name '..\\x': it leaves the target directory"},
        {"a\\\\..\\\\..\\\\x", "Invalid entry name 'a\\..\\..\\x': it leaves the target directory"},
        {"/" + outside, "Invalid entry name '/" + outside + "': it is an absolute path"},
        {"\\\\x", "Invalid entry name '\\x': it is an absolute path"},
        {"C:\\\\x", "Invalid entry name 'C:\\x': it is an absolute path"},
        {"C:x", "Invalid entry name 'C:x': it is an absolute path"},
        {"c:/x", "Invalid entry name 'c:/x': it is an absolute path"},
        // On Windows "b:c" would write an alternate data stream of "b".
        {"a/b:c", "Invalid entry name 'a/b:c': it contains a colon"},
        {"a/..", "Invalid entry name 'a/..': it names no file"},
    };
    // One Python run writes every archive: pending/batch.zip.<n>.
    std::string script = "for i, name in enumerate([";
    for (const auto& [name, reason] : cases)
        script += "'" + name + "', ";
    // The bad name stands between two good ones, which shows both that earlier entries are kept
    // and that later ones are not reached.
    script += "]):\n"
              "    with zipfile.ZipFile(sys.argv[1] + '.' + str(i), 'w') as h:\n"
              "        h.writestr('first.txt', 'kept')\n"
              "        h.writestr(name, 'evil')\n"
              "        h.writestr('after.txt', 'never')\n";
    testing::python_zip(m_dir / "pending" / "batch.zip", script);
    int n = 0;
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        // Removes what the previous case extracted; its first.txt would otherwise satisfy the
        // check below even if this run wrote nothing. The rename then replaces the previous
        // archive.
        fs::remove_all(box());
        fs::rename(m_dir / "pending" / ("batch.zip." + std::to_string(n++)), archive());
        EXPECT_THAT(unzip(archive(), target()), FailsWith(prefix() + reason));
        EXPECT_EQ(read_file(target() / "first.txt"), "kept");
        EXPECT_EQ(listing(target()), std::set<std::string>{"first.txt"});
        expect_nothing_outside_target();
    }
    // The listings above cover only the temporary directory, so the absolute name is looked up on
    // its own.
    EXPECT_FALSE(fs::exists("/" + outside));
}

TEST_F(Unzip, refuses_a_nul_in_a_name) {
    // zipfile cuts names at a NUL, so the byte is patched into both headers afterwards.
    testing::python_zip(archive(), "z.writestr('evil.dllQ.txt', 'x')");
    // The explicit 13 is needed because a plain literal would end at the NUL. The new name is as
    // long as the old one, so the lengths and offsets stored in the archive still hold.
    testing::patch_bytes(archive(), "evil.dllQ.txt", std::string("evil.dll\0.txt", 13));
    EXPECT_THAT(unzip(archive(), target()),
                FailsWith(prefix() + "Invalid entry name 'evil.dll .txt': it contains a NUL character"));
    EXPECT_TRUE(!fs::exists(target()) || fs::is_empty(target()));
    expect_nothing_outside_target();
}

// Extra data and comments grow with the index, so no fixed step fits: entry 0 has neither bytes of
// data nor a comment, while entry 2, the bad one, has 80 bytes of extra data and a 600 byte
// comment.
TEST_F(Unzip, finds_a_nul_behind_headers_with_extra_fields_and_comments) {
    // The directory is walked header by header: a wrong step lands the check on the wrong entry.
    testing::python_zip(archive(), R"(
for i, name in enumerate(['one.txt', 'two/deeper.txt', 'evil.dllQ.txt', 'four.txt']):
    info = zipfile.ZipInfo(name)
    info.extra = b'\xfe\xca' + (40 * i).to_bytes(2, 'little') + b'e' * (40 * i)
    info.comment = b'c' * (300 * i)
    z.writestr(info, name * 3)
)");
    testing::patch_bytes(archive(), "evil.dllQ.txt", std::string("evil.dll\0.txt", 13));
    EXPECT_THAT(unzip(archive(), target()),
                FailsWith(prefix() + "Invalid entry name 'evil.dll .txt': it contains a NUL character"));
    // Entries 0 and 1 are out before entry 2 is refused, and four.txt is never reached.
    EXPECT_EQ(listing(target()), (std::set<std::string>{"one.txt", "two", "two/deeper.txt"}));
    // Each file holds its own name three times, so data taken from a neighbouring entry would be
    // noticed.
    EXPECT_EQ(read_file(target() / "two" / "deeper.txt"), "two/deeper.txttwo/deeper.txttwo/deeper.txt");
    expect_nothing_outside_target();
}

TEST_F(Unzip, refuses_unsupported_methods_and_encryption) {
    testing::python_zip(archive(), "z.writestr('ok.txt', 'fine')\n"
                                   "z.writestr('packed.bin', b'x' * 1000, compress_type=zipfile.ZIP_LZMA)");
    EXPECT_THAT(unzip(archive(), target()),
                FailsWith(prefix() + "Entry 'packed.bin' uses an unsupported compression method: LZMA (14)"));
    // The method is judged when the entry's turn comes, so ok.txt has already been written.
    EXPECT_EQ(listing(target()), std::set<std::string>{"ok.txt"});

    fs::remove_all(box());
    // zip adds to an archive that exists, so the old one has to go first, or ok.txt would be in
    // the new archive as well.
    fs::remove(archive());
    testing::write_file(m_dir / "secret.txt", "password protected");
    // Running inside the directory stores the entry as plain secret.txt, without the path of the
    // temporary directory.
    std::string command = "cd '" + m_dir.path().string() + "' && zip -q -P pw archive.zip secret.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The plain file would otherwise count as a stray in expect_nothing_outside_target.
    fs::remove(m_dir / "secret.txt");
    EXPECT_THAT(unzip(archive(), target()), FailsWith(prefix() + "Entry 'secret.txt' is encrypted"));
    EXPECT_TRUE(!fs::exists(target()) || fs::is_empty(target()));
    expect_nothing_outside_target();
}

TEST_F(Unzip, tells_an_unreadable_file_from_one_that_is_no_zip) {
    // The first three errors name the archive alone, as there is no entry to extract yet; the
    // damaged entry at the end brings back prefix().
    std::string a = archive().string();
    EXPECT_THAT(unzip(archive(), target()), FailsWith("Failed to read '" + a + "': No such file or directory"));

    testing::write_file(archive(), "this is not a zip archive at all");
    EXPECT_THAT(unzip(archive(), target()), FailsWith("Failed to extract '" + a + "': Not a zip archive"));

    // Cut off before its end record: no central directory to be found.
    testing::python_zip(archive(), "z.writestr('a.bin', bytes(range(256)) * 400, compress_type=zipfile.ZIP_STORED)");
    std::string whole = read_file(archive());
    // The entry holds 256 * 400 = 102400 stored bytes, far more than the headers, so the cut at
    // half falls inside its data.
    testing::write_file(archive(), whole.substr(0, whole.size() / 2));
    EXPECT_THAT(unzip(archive(), target()), FailsWith("Failed to extract '" + a + "': Not a zip archive"));

    // Damaged data under an intact directory: the checksum catches it.
    testing::write_file(archive(), whole);
    // Stored data lies in the archive as it is, so the four bytes can be found and are replaced in
    // each of the 400 repeats. The sizes stay the same, which leaves the checksum to notice.
    testing::patch_bytes(archive(), std::string("\x10\x11\x12\x13", 4), "XXXX");
    EXPECT_THAT(unzip(archive(), target()), FailsStartingWith(prefix() + "Failed to read entry 'a.bin': CRC error"));
    expect_nothing_outside_target();
}

// The running action's progress counts the bytes written against the archive's whole size.
TEST_F(Unzip, reports_the_bytes_written_to_the_running_action) {
    testing::python_zip(archive(), "z.writestr('a.bin', b'a' * 100000)\n"
                                   "z.writestr('d/', b'')\n"
                                   "z.writestr('d/b.bin', b'b' * 23456)");
    ProgressScope action("Installing Test");
    ASSERT_THAT(unzip(archive(), target()), IsOk());
    // Read while `action` is still in scope: the end of an action resets the phase and the count.
    // The total is 100000 + 23456, and the directory entry adds nothing.
    const ProgressView view = Progress::global().view();
    EXPECT_EQ(view.phase, ProgressPhase::Extract);
    EXPECT_EQ(view.total, 123456u);
    EXPECT_EQ(view.done, 123456u);
}

TEST(DeclaredSizes, refuse_zip_bombs_and_archives_that_do_not_fit) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    // Two of these already exceed 64 bits and would wrap to 0. The expected 17592186044416 MB is
    // 2^44, the largest 64-bit value rounded up to whole MB, so the sum has to stop at the
    // maximum.
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 63;
    const fs::path folder = "/games/Desperados III";
    using Entries = std::vector<detail::DeclaredEntry>;
    struct Case {
        const char* name;
        Entries entries;
        // Empty means the free space is unknown: that check is skipped, while the ratio and the 16
        // GiB total still apply.
        std::optional<std::uint64_t> free;
        std::string error; // empty: accepted
    };
    // An entry is a name, its unpacked size and its packed size. The ratio counts above 64 MiB
    // only: 80000000 bytes from 400000 pass, one more is refused though it still prints as 200.
    // With 0 packed bytes the division uses 1. Needed space is rounded up, so 1 byte is 1 MB, and
    // free space down, so 3 GiB - 1 is 3071 MB. An archive that needs nothing passes even on a
    // full drive.
    const Case cases[] = {
        {"small entries on a roomy drive", {{"a", 10 * kMiB, kMiB}, {"b", 5, 5}}, 100 * kGiB, ""},
        {"nothing to write on a full drive", {{"d/", 0, 0}}, 0, ""},
        {"64 MiB may expand without bound", {{"zeros", 64 * kMiB, 1}}, 100 * kGiB, ""},
        {"exactly 200 times", {{"big", 200 * 400000, 400000}}, 100 * kGiB, ""},
        {"just past 200 times", {{"big", 200 * 400000 + 1, 400000}}, 100 * kGiB,
         "'big' expands 200 times (refused as a zip bomb)"},
        {"a bomb among good entries", {{"ok", 10, 10}, {"d/bomb.bin", kGiB, kMiB}}, 100 * kGiB,
         "'d/bomb.bin' expands 1024 times (refused as a zip bomb)"},
        {"no compressed bytes at all", {{"lie", 100 * kMiB, 0}}, 100 * kGiB,
         "'lie' expands 104857600 times (refused as a zip bomb)"},
        {"a stored giant is no bomb but does not fit", {{"disk.img", 2 * kGiB, 2 * kGiB}}, 3 * kGiB - 1,
         "needs 2048 MB, '/games/Desperados III' has 3071 MB free (vorlen keeps 1 GB free)"},
        {"fits with exactly 1 GiB left", {{"a", 2 * kGiB, 2 * kGiB}}, 3 * kGiB, ""},
        {"a drive with less than 1 GiB takes nothing", {{"a", 1, 1}}, 512 * kMiB,
         "needs 1 MB, '/games/Desperados III' has 512 MB free (vorlen keeps 1 GB free)"},
        {"unknown free space checks the rest only", {{"a", 4 * kGiB, 4 * kGiB}}, std::nullopt, ""},
        {"16 GiB in all", {{"a", 8 * kGiB, 8 * kGiB}, {"b", 8 * kGiB, 8 * kGiB}}, 100 * kGiB, ""},
        {"past 16 GiB in all", {{"a", 8 * kGiB, 8 * kGiB}, {"b", 8 * kGiB + 1, 8 * kGiB + 1}}, std::nullopt,
         "needs 16385 MB, more than the 16 GB vorlen extracts from one archive"},
        {"sizes whose sum would wrap", {{"a", kHuge, kHuge}, {"b", kHuge, kHuge}, {"c", kHuge, kHuge}}, 100 * kGiB,
         "needs 17592186044416 MB, more than the 16 GB vorlen extracts from one archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = detail::check_declared_sizes(c.entries, c.free, folder);
        if (c.error.empty())
            EXPECT_THAT(checked, IsOk());
        else
            EXPECT_THAT(checked, FailsWith(c.error));
    }
}

// An honest bomb (100 MiB of zeros in about 100 KB) is refused from its central directory alone.
TEST_F(Unzip, refuses_a_zip_bomb_before_writing_anything) {
    // The harmless entry comes first on purpose: if sizes were checked entry by entry, readme.txt
    // would already be written and the target would exist.
    testing::python_zip(archive(), "z.writestr('readme.txt', 'first')\n"
                                   "z.writestr('bomb.bin', bytes(100 << 20))");
    // Only the start is compared, as the exact ratio depends on how well Python's zlib packs the
    // zeros.
    EXPECT_THAT(unzip(archive(), target()), FailsStartingWith("'bomb.bin' expands "));
    EXPECT_FALSE(fs::exists(target()));
    expect_nothing_outside_target();
}

// The central directory and the local header both say 1000 bytes; the data holds 1234567.
TEST_F(Unzip, an_entry_that_yields_more_than_it_declares_stops_the_extraction) {
    testing::python_zip(archive(), "z.writestr('first.txt', 'first')\n"
                                   "z.writestr('liar.bin', bytes(1234567))\n"
                                   "z.writestr('after.txt', 'after')");
    // The sizes are little-endian: 1234567 is 0x12D687 and 1000 is 0x3E8. Changing every
    // occurrence keeps both headers in agreement, so the excess shows only while the data is
    // unpacked.
    testing::patch_bytes(archive(), std::string("\x87\xd6\x12\x00", 4), std::string("\xe8\x03\x00\x00", 4));
    EXPECT_THAT(unzip(archive(), target()), FailsWith(prefix() + "'liar.bin' holds more than the 1000 bytes it declares"));
    EXPECT_EQ(read_file(target() / "first.txt"), "first");
    // The entry was stopped under its temporary name, which goes with the failure.
    EXPECT_FALSE(fs::exists(target() / "liar.bin"));
    EXPECT_FALSE(fs::exists(target() / "liar.bin.vorlen-tmp"));
    // The failure ends the whole extraction, so entries behind the bad one are not tried.
    EXPECT_FALSE(fs::exists(target() / "after.txt"));
    expect_nothing_outside_target();
}

} // namespace
} // namespace vorlen
