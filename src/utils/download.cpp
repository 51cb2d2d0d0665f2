// Downloading files, extracting zip archives, and the download cache.
#include "utils/download.h"

#include "utils/dialogs.h"
#include "utils/folders.h"
#include "utils/http.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/url.h"

#include <zip.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

namespace vorlen {
namespace fs = std::filesystem;

namespace {

using log::Target;

constexpr size_t kExtractBuffer = 64 * 1024;

std::string shown(const fs::path& path) { return path_to_utf8(path); }

// The file streams leave errno from the failed system call; a failure without one still needs
// a cause that reads as an OS error.
Error last_os_error() { return Error::from_os(std::error_code(errno != 0 ? errno : EIO, std::generic_category())); }

// A file written straight through to the OS (no stream buffer of its own), so each failed write
// is seen at once and errno names it.
class OutputFile {
public:
    [[nodiscard]] static Result<std::unique_ptr<OutputFile>> create(const fs::path& path) {
        auto file = std::unique_ptr<OutputFile>(new OutputFile());
        file->m_stream.rdbuf()->pubsetbuf(nullptr, 0);
        errno = 0;
        file->m_stream.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
        if (!file->m_stream.is_open())
            return std::unexpected(last_os_error());
        return file;
    }

    [[nodiscard]] Result<void> write(std::string_view bytes) {
        errno = 0;
        m_stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!m_stream)
            return std::unexpected(last_os_error());
        return {};
    }

    [[nodiscard]] Result<void> close() {
        errno = 0;
        m_stream.close();
        if (!m_stream)
            return std::unexpected(last_os_error());
        return {};
    }

private:
    OutputFile() = default;
    std::ofstream m_stream;
};

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// --- entry names -----------------------------------------------------------------------------

struct EntryPath {
    std::vector<std::string> components;
    bool is_directory = false;
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_drive_prefix(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// Both separators count on every OS: archives made on Windows use '\'.
Result<EntryPath> entry_path(std::string_view name) {
    auto invalid = [&](std::string_view why) {
        return fail(fmt::format("Invalid entry name '{}': {}", to_valid_utf8(name), why));
    };
    if (name.empty())
        return invalid("it is empty");
    if (is_separator(name.front()) || has_drive_prefix(name))
        return invalid("it is an absolute path");

    EntryPath path;
    path.is_directory = is_separator(name.back());
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (path.components.empty())
                return invalid("it leaves the target directory");
            path.components.pop_back();
            continue;
        }
        path.components.emplace_back(part);
    }
    if (path.components.empty() && !path.is_directory)
        return invalid("it names no file");
    return path;
}

// Appended component by component: operator/ would let a component such as "C:x" replace the
// whole path on Windows.
fs::path output_path(const fs::path& directory, const EntryPath& entry) {
    fs::path out = directory;
    for (const auto& component : entry.components) {
        out += fs::path::preferred_separator;
        out += path_from_utf8(component);
    }
    return out;
}

// --- raw central directory -------------------------------------------------------------------

// libzip 1.7.3 turns a NUL in an entry name into a blank before any of its functions shows the
// name, so the central directory is walked here once more to see the names as stored.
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
    uint64_t tail_size = std::min<uint64_t>(reader.size(), 0xFFFF + kEocd + kLocator);
    std::string tail;
    if (tail_size < kEocd || !reader.read(reader.size() - tail_size, tail_size, tail))
        return std::nullopt;
    uint64_t tail_start = reader.size() - tail_size;
    for (size_t at = tail.size() - kEocd + 1; at-- > 0;) {
        if (tail.compare(at, 4, "PK\x05\x06") != 0)
            continue;
        CentralDirectory cd{little_endian(tail, at + 16, 4), little_endian(tail, at + 12, 4)};
        uint64_t eocd_offset = tail_start + at;
        if (at >= kLocator && tail.compare(at - kLocator, 4, "PK\x06\x07") == 0) {
            std::string record;
            if (!reader.read(little_endian(tail, at - kLocator + 8, 8), 56, record) || record.compare(0, 4, "PK\x06\x06") != 0)
                continue;
            cd = {little_endian(record, 48, 8), little_endian(record, 40, 8)};
            eocd_offset = tail_start + at - kLocator;
        }
        if (cd.offset <= eocd_offset && cd.size <= eocd_offset - cd.offset)
            return cd;
    }
    return std::nullopt;
}

// For each entry in central-directory order: whether its stored name holds a NUL.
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
    while (rest.size() >= 46) {
        if (!rest.starts_with("PK\x01\x02"))
            return fail("Cannot read the central directory");
        uint64_t name_length = little_endian(rest, 28, 2);
        uint64_t extra_length = little_endian(rest, 30, 2);
        uint64_t comment_length = little_endian(rest, 32, 2);
        if (rest.size() - 46 < name_length)
            return fail("Cannot read the central directory");
        flags.push_back(rest.substr(46, name_length).find('\0') != std::string_view::npos);
        rest.remove_prefix(std::min<uint64_t>(rest.size(), 46 + name_length + extra_length + comment_length));
    }
    return flags;
}

// --- extraction ------------------------------------------------------------------------------

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::string method_name(uint16_t method) {
    switch (method) {
    case ZIP_CM_SHRINK: return "Shrink";
    case ZIP_CM_REDUCE_1:
    case ZIP_CM_REDUCE_2:
    case ZIP_CM_REDUCE_3:
    case ZIP_CM_REDUCE_4: return "Reduce";
    case ZIP_CM_IMPLODE: return "Implode";
    case ZIP_CM_DEFLATE64: return "Deflate64";
    case ZIP_CM_PKWARE_IMPLODE: return "PKWARE Implode";
    case ZIP_CM_LZMA: return "LZMA";
    case ZIP_CM_LZMA2: return "LZMA2";
    case 93: return "Zstandard";
    case ZIP_CM_XZ: return "XZ";
    case ZIP_CM_JPEG: return "JPEG";
    case ZIP_CM_WAVPACK: return "WavPack";
    case ZIP_CM_PPMD: return "PPMd";
    default: return "unknown";
    }
}

// A Windows build's libzip may decode more methods than vorlen promises to read, so the set is
// fixed here rather than left to the library.
Result<void> check_readable(zip_t* archive, zip_uint64_t index, std::string_view name) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        return fail(fmt::format("Entry '{}': {}", name, zip_strerror(archive)));
    if (!(stat.valid & ZIP_STAT_COMP_METHOD) || !(stat.valid & ZIP_STAT_ENCRYPTION_METHOD))
        return fail(fmt::format("Entry '{}': compression and encryption method unknown", name));
    if (stat.encryption_method != ZIP_EM_NONE)
        return fail(fmt::format("Entry '{}' is encrypted", name));
    if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE && stat.comp_method != ZIP_CM_BZIP2)
        return fail(fmt::format("Entry '{}' uses an unsupported compression method: {} ({})", name,
                                method_name(stat.comp_method), stat.comp_method));
    return {};
}

class Extraction {
public:
    Extraction(zip_t* archive, fs::path directory) : m_archive(archive), m_directory(std::move(directory)) {}

    [[nodiscard]] Result<void> entry(zip_uint64_t index, bool raw_name_has_nul) {
        const char* raw = zip_get_name(m_archive, index, ZIP_FL_ENC_GUESS);
        if (!raw)
            return fail(fmt::format("Entry {}: {}", index, zip_strerror(m_archive)));
        std::string_view name = raw;
        std::string display = to_valid_utf8(name);
        if (raw_name_has_nul)
            return fail(fmt::format("Invalid entry name '{}': it contains a NUL character", display));
        auto path = TRY(entry_path(name));
        fs::path out = output_path(m_directory, path);
        if (path.is_directory)
            return make_directory(out);

        TRY(check_readable(m_archive, index, display));
        TRY(make_directory(out.parent_path()));
        std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(m_archive, index, 0));
        if (!in)
            return fail(fmt::format("Failed to read entry '{}'", display), Error(zip_strerror(m_archive)));
        auto file = OutputFile::create(out);
        if (!file)
            return fail(fmt::format("Failed to create file '{}'", shown(out)), std::move(file).error());
        while (true) {
            zip_int64_t got = zip_fread(in.get(), m_buffer.data(), m_buffer.size());
            if (got < 0)
                return fail(fmt::format("Failed to read entry '{}'", display), Error(zip_file_strerror(in.get())));
            if (got == 0)
                break;
            TRY_CTX((*file)->write(std::string_view(m_buffer.data(), static_cast<size_t>(got))),
                    fmt::format("Failed to write to '{}'", shown(out)));
        }
        TRY_CTX((*file)->close(), fmt::format("Failed to write to '{}'", shown(out)));
        return {};
    }

private:
    [[nodiscard]] Result<void> make_directory(const fs::path& path) {
        if (m_made.contains(path))
            return {};
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec && !fs::is_directory(path))
            return fail_os(fmt::format("Failed to create directory '{}'", shown(path)), ec);
        m_made.insert(path);
        return {};
    }

    zip_t* m_archive;
    fs::path m_directory;
    std::set<fs::path> m_made;
    std::vector<char> m_buffer = std::vector<char>(kExtractBuffer);
};

// Only a bare file name may come in: it reaches the cache folder from metadata.
bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

} // namespace

Result<void> create_parent_dir(const fs::path& path) {
    // A trailing separator does not make a component of its own.
    fs::path trimmed = path;
    while (!trimmed.has_filename() && trimmed.has_relative_path())
        trimmed = trimmed.parent_path();
    if (!trimmed.has_filename())
        return fail(fmt::format("Failed to get parent directory of: '{}'", shown(path)));
    fs::path parent = trimmed.parent_path();
    if (parent.empty())
        return {};
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec && !fs::is_directory(parent))
        return fail_os(fmt::format("Failed to create directory '{}'", shown(parent)), ec);
    return {};
}

Result<void> download_file(const std::string& url, const fs::path& path) {
    log::info(Target::Utils, "Downloading '{}' to '{}'", url, shown(path));
    TRY(create_parent_dir(path));
    std::string create_failed = "Failed to create file: " + shown(path);
    std::string write_failed = fmt::format("Failed to write to '{}'", shown(path));
    // The final name is taken only by a complete body; a directory there would make the rename
    // fail after the whole download, so it is refused first.
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return fail_os(create_failed, std::make_error_code(std::errc::is_a_directory));

    fs::path part = path;
    part += ".part";
    auto file = OutputFile::create(part);
    if (!file)
        return fail(create_failed, std::move(file).error());

    auto streamed = http_stream(url, [&](std::string_view piece) { return (*file)->write(piece); });
    if (!streamed) {
        (void)(*file)->close();
        remove_quietly(part);
        if (streamed.error().stage == StreamStage::Request)
            return fail(fmt::format("Failed to download '{}'", url), std::move(streamed.error().error));
        return fail(write_failed, std::move(streamed.error().error));
    }
    if (auto closed = (*file)->close(); !closed) {
        remove_quietly(part);
        return fail(write_failed, std::move(closed).error());
    }
    if (auto moved = platform::move_replace(part, path); !moved) {
        remove_quietly(part);
        return fail(create_failed, std::move(moved).error());
    }
    return {};
}

Result<void> unzip(const fs::path& archive, const fs::path& directory) {
    log::info(Target::Utils, "Unzipping '{}' to '{}'", shown(archive), shown(directory));
    TRY(create_parent_dir(directory));

    std::string read_failed = fmt::format("Failed to read '{}'", shown(archive));
    std::error_code ec;
    if (fs::is_directory(archive, ec))
        return fail_os(read_failed, std::make_error_code(std::errc::is_a_directory));
    {
        errno = 0;
        std::ifstream probe(archive, std::ios::binary);
        if (!probe)
            return fail(read_failed, last_os_error());
    }

    std::string not_a_zip = fmt::format("Failed to extract '{}'", shown(archive));
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open(path_to_utf8(archive).c_str(), ZIP_RDONLY, &code));
    if (!zip)
        return fail(not_a_zip, Error(zip_error_text(code)));
    zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    auto nul_flags = TRY_CTX(names_with_nul(archive), not_a_zip);
    if (count < 0 || nul_flags.size() != static_cast<uint64_t>(count))
        return fail(not_a_zip, Error("Inconsistent central directory"));

    std::string entry_failed = fmt::format("Failed to extract '{}' to '{}'", shown(archive), shown(directory));
    Extraction extraction(zip.get(), directory);
    for (zip_int64_t index = 0; index < count; ++index)
        TRY_CTX(extraction.entry(static_cast<zip_uint64_t>(index), nul_flags[static_cast<size_t>(index)]), entry_failed);
    return {};
}

bool download_and_extract(const std::string& url, std::string_view cache_name, const fs::path& download_path,
                          const fs::path& target_directory) {
    if (!is_plain_file_name(cache_name)) {
        show_error(fmt::format("Failed to download: Invalid cache file name: '{}'", to_valid_utf8(cache_name)));
        return true;
    }
    std::optional<fs::path> cached;
    if (auto root = known_folder_root(FolderKind::Cache))
        cached = *root / "vorlen" / "cache" / path_from_utf8(cache_name);
    fs::path archive = cached ? *cached : download_path;

    std::error_code ec;
    if (cached && fs::symlink_status(archive, ec).type() != fs::file_type::not_found) {
        log::info(Target::Utils, "Found '{}' in cache", url);
    } else if (auto downloaded = download_file(url, archive); !downloaded) {
        show_error("Failed to download: " + downloaded.error().to_string());
        return true;
    }

    if (auto extracted = unzip(archive, target_directory); !extracted) {
        show_error("Failed to extract: " + extracted.error().to_string());
        // A bad cached archive would fail every later try; the next one downloads it afresh.
        if (cached) {
            if (auto removed = platform::delete_file(archive); !removed)
                log::error(Target::Utils, "Failed to remove '{}' from the cache: {}", shown(archive),
                           removed.error().to_string());
        }
        return true;
    }

    if (!cached) {
        if (auto removed = platform::delete_file(archive); !removed)
            log::error(Target::Utils, "Failed to cleanup '{}' after extraction: {}", shown(archive),
                       removed.error().to_string());
    }
    return false;
}

} // namespace vorlen
