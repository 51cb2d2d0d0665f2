// The zip central directory as stored, walked once more beside libzip to see the names as they
// are in the file.
#include "utils/detail/central_directory.h"

#include "utils/paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen::detail {

namespace fs = std::filesystem;

namespace {

// Reads a zip archive's central directory straight from the file and judges the sizes an archive
// declares. names_with_nul opens a RawReader, lets find_central_directory locate the directory
// from the end of the file, then walks its headers in order. RawReader checks each range against
// the file size, so offsets taken from the archive cannot lead past its end. check_declared_sizes
// needs no file: it works only on the entries and free space handed to it.
class RawReader {
public:
    explicit RawReader(const fs::path& path) : m_in(path, std::ios::binary) {
        if (m_in) {
            m_in.seekg(0, std::ios::end);
            m_size = static_cast<uint64_t>(m_in.tellg());
        }
    }
    uint64_t size() const { return m_size; }

    bool read(uint64_t offset, size_t length, std::string& out) {
        // The length is compared with what remains after `offset`, since `offset + length` could
        // wrap for 64-bit values taken from the archive. An unopened file fails here too.
        if (!m_in || offset > m_size || length > m_size - offset)
            return false;
        out.resize(length);
        m_in.seekg(static_cast<std::streamoff>(offset));
        m_in.read(out.data(), static_cast<std::streamsize>(length));
        return static_cast<size_t>(m_in.gcount()) == length;
    }

private:
    std::ifstream m_in;
    uint64_t m_size = 0;
};

// Starts at the highest byte and shifts downwards: the bytes 34 12 with width 2 give 0x1234. The
// caller must have checked that `offset + width` lies within `bytes`.
uint64_t little_endian(std::string_view bytes, size_t offset, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

struct CentralDirectory {
    uint64_t offset = 0;
    uint64_t size = 0;
};

std::optional<CentralDirectory> find_central_directory(RawReader& reader) {
    constexpr size_t kEocd = 22;
    constexpr size_t kLocator = 20;
    // The end record is followed by a comment of at most 0xFFFF bytes, so this tail holds the
    // record wherever it starts, with room for the Zip64 locator before it.
    uint64_t tail_size = std::min<uint64_t>(reader.size(), 0xFFFF + kEocd + kLocator);
    std::string tail;
    if (tail_size < kEocd || !reader.read(reader.size() - tail_size, tail_size, tail))
        return std::nullopt;
    uint64_t tail_start = reader.size() - tail_size;
    // Searches backwards so that the last fitting record wins. The first position tried is `size -
    // 22`, which leaves a whole record to read; a 22-byte file gets exactly one try, at 0.
    for (size_t at = tail.size() - kEocd + 1; at-- > 0;) {
        if (tail.compare(at, 4, "PK\x05\x06") != 0)
            continue;
        CentralDirectory cd{little_endian(tail, at + 16, 4), little_endian(tail, at + 12, 4)};
        uint64_t eocd_offset = tail_start + at;
        if (at >= kLocator && tail.compare(at - kLocator, 4, "PK\x06\x07") == 0) {
            std::string record;
            // With a locator in front, the Zip64 record has to be readable; otherwise this
            // signature is passed over and the search goes on.
            if (!reader.read(little_endian(tail, at - kLocator + 8, 8), 56, record) || record.compare(0, 4, "PK\x06\x06") != 0)
                continue;
            cd = {little_endian(record, 48, 8), little_endian(record, 40, 8)};
            eocd_offset = tail_start + at - kLocator;
        }
        // The signature bytes may also occur inside a comment, so the directory must end at or
        // before its end record. With the record at 150, offset 100 and size 50 fit, size 51 does
        // not. Testing the offset first keeps the subtraction from wrapping.
        if (cd.offset <= eocd_offset && cd.size <= eocd_offset - cd.offset)
            return cd;
    }
    return std::nullopt;
}

} // namespace

Result<std::vector<bool>> names_with_nul(const fs::path& archive) {
    RawReader reader(archive);
    auto cd = find_central_directory(reader);
    // Read whole, as libzip itself does: a seek and a buffered read per header would fetch the
    // file around every entry again.
    std::string directory;
    if (!cd || !reader.read(cd->offset, cd->size, directory))
        return fail("Cannot read the central directory");
    std::vector<bool> flags;
    std::string_view rest = directory;
    // A remainder shorter than the 46-byte fixed header ends the walk without an error, so an
    // empty directory gives an empty list.
    while (rest.size() >= 46) {
        if (!rest.starts_with("PK\x01\x02"))
            return fail("Cannot read the central directory");
        uint64_t name_length = little_endian(rest, 28, 2);
        uint64_t extra_length = little_endian(rest, 30, 2);
        uint64_t comment_length = little_endian(rest, 32, 2);
        if (rest.size() - 46 < name_length)
            return fail("Cannot read the central directory");
        flags.push_back(rest.substr(46, name_length).find('\0') != std::string_view::npos);
        // Clamped because remove_prefix must not go past the end: an extra field or comment that
        // is cut off merely ends the walk, while a cut-off name has already failed above.
        rest.remove_prefix(std::min<uint64_t>(rest.size(), 46 + name_length + extra_length + comment_length));
    }
    return flags;
}

Result<void> check_declared_sizes(const std::vector<DeclaredEntry>& entries, std::optional<std::uint64_t> free_bytes,
                                  const fs::path& folder) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
    // Observable texts: keep word for word.
    std::uint64_t total = 0;
    for (const DeclaredEntry& entry : entries) {
        // size > 200 * compressed, without the product wrapping.
        if (entry.size > kExpansionCheckedAbove && entry.compressed_size <= (entry.size - 1) / kMostExpansion) {
            // An empty compressed size can only be a lie; it counts as one byte.
            std::uint64_t ratio = entry.size / std::max<std::uint64_t>(entry.compressed_size, 1);
            // For 100 MiB the limit is 524288 compressed bytes: that passes, 524287 is refused.
            // The ratio is rounded down, so the text can say 200 times for an entry just over the
            // limit.
            return fail(fmt::format("'{}' expands {} times (refused as a zip bomb)", entry.name, ratio));
        }
        // Stops at the maximum instead of wrapping to a small total, which would pass the checks
        // below.
        total = entry.size > kUnbounded - total ? kUnbounded : total + entry.size;
    }
    // Rounded up, so one byte over 1 MiB is reported as 2 MB.
    const std::uint64_t needed_mb = total / kMiB + (total % kMiB != 0);
    if (total > kMostExtracted)
        return fail(fmt::format("needs {} MB, more than the {} GB vorlen extracts from one archive", needed_mb,
                                kMostExtracted >> 30));
    // With 3 GiB free, up to 2 GiB may be extracted. The min keeps the subtraction at zero when
    // less than 1 GiB is free; then only a total of zero passes.
    if (total > 0 && free_bytes && total > *free_bytes - std::min(*free_bytes, kKeptFree))
        return fail(fmt::format("needs {} MB, '{}' has {} MB free (vorlen keeps 1 GB free)", needed_mb,
                                path_to_utf8(folder), *free_bytes / kMiB));
    return {};
}

} // namespace vorlen::detail
