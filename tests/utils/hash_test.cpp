// BLAKE2s-256 file hashes.
#include "utils/hash.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace vorlen {
namespace {

using testing::FailsStartingWith;
using testing::IsOk;
using testing::TempDir;

// An independent implementation to compare with. The path is put between single quotes for the
// shell, so it must not contain one. If Python cannot run, the result is an empty string, which
// never equals a 64-digit hash, so the test fails instead of passing.
std::string python_blake2s(const std::filesystem::path& file) {
    std::string command = "python3 -c \"import hashlib,sys; print(hashlib.blake2s(open(sys.argv[1],'rb').read()).hexdigest())\" '" +
                          file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    // Room for 64 hex digits, the line end and the terminating zero.
    char line[128] = {};
    std::string out = fgets(line, sizeof line, pipe) ? line : "";
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

TEST(HashFile, matches_the_rfc_test_vector) {
    TempDir dir;
    testing::write_file(dir / "abc", "abc");
    // File and memory hashing must agree on the same three bytes, so both are held to one digest.
    EXPECT_EQ(hash_file(dir / "abc"), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
    EXPECT_EQ(hash_bytes("abc"), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
}

TEST(HashFile, equals_a_whole_file_hash_across_chunks) {
    TempDir dir;
    // Sizes around the read buffer's edges, and one far larger.
    for (size_t size : {size_t(0), size_t(65535), size_t(65536), size_t(65537), size_t(3 * 1024 * 1024 + 17)}) {
        SCOPED_TRACE(size);
        // Seeding with the size makes the content differ between cases yet repeat on every run.
        std::mt19937 random(static_cast<unsigned>(size));
        std::string content(size, '\0');
        for (auto& c : content)
            c = static_cast<char>(random());
        auto file = dir / ("data" + std::to_string(size));
        testing::write_file(file, content);
        auto hash = hash_file(file);
        ASSERT_THAT(hash, IsOk());
        EXPECT_EQ(*hash, python_blake2s(file));
        // 32 bytes of digest, two hex digits each.
        EXPECT_EQ(hash->size(), 64u);
    }
}

TEST(HashFile, names_the_os_error) {
    TempDir dir;
    auto missing = dir / "missing.dll";
    EXPECT_THAT(hash_file(missing),
                testing::FailsWith("Failed to read '" + missing.string() + "': No such file or directory"));
    // hash_file puts the path in front of the OS message, which read_whole_file gives bare.
    EXPECT_THAT(hash_file(dir.path()), FailsStartingWith("Failed to read '" + dir.path().string() + "': Is a directory"));
}

} // namespace
} // namespace vorlen
