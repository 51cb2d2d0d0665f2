// Extracting zip archives below a folder, with libzip and our own look at the stored names.
#include "utils/unzip.h"

#include "utils/detail/central_directory.h"
#include "utils/files.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/progress.h"
#include "utils/relative_path.h"
#include "utils/url.h"

#include <zip.h>

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vorlen {
namespace fs = std::filesystem;

namespace {

using log::Target;

constexpr size_t kExtractBuffer = 64 * 1024;

std::string shown(const fs::path& path) { return path_to_utf8(path); }

// Observable texts in the entry checks below: keep word for word.
Result<RelativePath> entry_path(std::string_view name) {
    auto invalid = [&](std::string_view why) {
        return fail(fmt::format("Invalid entry name '{}': {}", to_valid_utf8(name), why));
    };
    if (name.empty())
        return invalid("it is empty");
    auto path = resolve_relative(name);
    // Each fault returns from the switch, so the code below it can rely on `path` holding a value.
    if (!path) {
        switch (path.error()) {
        case PathFault::Nul: return invalid("it contains a NUL character");
        case PathFault::Absolute: return invalid("it is an absolute path");
        case PathFault::Colon: return invalid("it contains a colon");
        case PathFault::LeavesBase: return invalid("it leaves the target directory");
        case PathFault::Reserved: return invalid("Windows reserves it for a device");
        }
    }
    // "a/.." resolves to the target folder itself, and a file cannot be written there. With a
    // separator at its end ("./" or "a/../") the same result is accepted as a directory entry.
    if (path->components.empty() && !path->is_directory)
        return invalid("it names no file");
    return std::move(*path);
}

// zip_discard closes the archive without writing anything back, which suits one opened only for
// reading.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// For failures of zip_open, which leave no archive handle to ask for a message. The text is copied
// before zip_error_fini, because the error object owns the string it returned.
std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Only words the refusal in check_readable; a name listed here does not mean that the method can
// be read.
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
    // libzip marks in `valid` which fields it filled in, so a field means something only when its
    // bit is set. An entry whose methods are unknown is refused rather than taken for a plain one.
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

// What the central directory declares of each entry, as libzip reads it (ZIP64 included).
Result<std::vector<detail::DeclaredEntry>> declared_entries(zip_t* archive, zip_int64_t count) {
    std::vector<detail::DeclaredEntry> entries;
    // The caller has refused a negative count by now; cast to size_t it would ask for an enormous
    // reservation.
    entries.reserve(static_cast<size_t>(count));
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
            return fail(fmt::format("Entry {}: {}", index, zip_strerror(archive)));
        if (!(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_SIZE))
            return fail(fmt::format("Entry {}: its size is unknown", index));
        // The name serves messages only, so an entry without one goes by its index. Entries keep
        // the archive's order, which lets unzip() pair declared[i] with entry i.
        std::string name = stat.valid & ZIP_STAT_NAME ? to_valid_utf8(stat.name) : fmt::format("{}", index);
        entries.push_back({std::move(name), stat.size, stat.comp_size});
    }
    return entries;
}

// The total against which entry() reports the bytes it writes.
std::uint64_t declared_total(const std::vector<detail::DeclaredEntry>& entries) {
    std::uint64_t total = 0;
    for (const auto& entry : entries)
        total += entry.size;
    return total;
}

// The free space of the drive that `directory` is on (or will be, once made); unknown when the
// system cannot tell, which is not worth refusing an install for.
std::optional<std::uint64_t> free_space(const fs::path& directory) {
    // fs::space needs a path that exists, so the loop climbs to the nearest existing ancestor: for
    // "/games/a/b" with only "/games" there, it goes up twice. has_relative_path ends the climb at
    // the root, whose parent is itself.
    fs::path existing = directory;
    std::error_code ec;
    while (!fs::exists(existing, ec) && existing.has_relative_path())
        existing = existing.parent_path();
    fs::space_info space = fs::space(existing, ec);
    if (ec) {
        log::warn(Target::Utils, "Cannot tell the free space of '{}': {}", shown(existing), ec.message());
        return std::nullopt;
    }
    // `available` is what an unprivileged process may use, which can be less than the `free`
    // field.
    return space.available;
}

// The state of one extraction. entry() is called for each index in archive order, then
// take_extracted() once at the end, since it moves the result out. Folders are made on demand and
// remembered, so an archive needs no directory entries of its own.
class Extraction {
public:
    Extraction(zip_t* archive, fs::path directory) : m_archive(archive), m_directory(std::move(directory)) {}

    [[nodiscard]] Result<void> entry(zip_uint64_t index, bool raw_name_has_nul, std::uint64_t declared) {
        // libzip returns the name as a NUL-terminated string, converted to UTF-8 from the encoding
        // it guesses. A stored name with a NUL inside would look complete here but shortened, so
        // the caller passes in what it found in the raw central directory.
        const char* raw = zip_get_name(m_archive, index, ZIP_FL_ENC_GUESS);
        if (!raw)
            return fail(fmt::format("Entry {}: {}", index, zip_strerror(m_archive)));
        std::string_view name = raw;
        std::string display = to_valid_utf8(name);
        if (raw_name_has_nul)
            return fail(fmt::format("Invalid entry name '{}': it contains a NUL character", display));
        auto path = TRY(entry_path(name));
        fs::path out = join_below(m_directory, path);
        // A directory entry ends here: its data is never opened, so its compression method does
        // not matter.
        if (path.is_directory)
            return make_directory(out);

        TRY(check_readable(m_archive, index, display));
        // Zip files often list "a/b.txt" without an entry for "a/", so the parent is made for each
        // file.
        TRY(make_directory(out.parent_path()));
        m_extracted.files.push_back(out);
        std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(m_archive, index, 0));
        if (!in)
            return fail(fmt::format("Failed to read entry '{}'", display), Error(zip_strerror(m_archive)));
        auto file = OutputFile::create(out);
        if (!file)
            return fail(fmt::format("Failed to create file '{}'", shown(out)), std::move(file).error());
        // `written` never exceeds `declared`, so the subtraction in the check below cannot wrap,
        // as adding `got` to `written` could. With 100000 bytes declared, a first read of 65536
        // leaves 34464; a second read of 34464 still fits, and one more byte after that is
        // refused.
        std::uint64_t written = 0;
        while (true) {
            zip_int64_t got = zip_fread(in.get(), m_buffer.data(), m_buffer.size());
            if (got < 0)
                return fail(fmt::format("Failed to read entry '{}'", display), Error(zip_file_strerror(in.get())));
            // Zero marks the end of the entry's data; an empty file reaches it on the first read
            // and is still created.
            if (got == 0)
                break;
            // The checks before extraction trusted the declared size; libzip goes on decoding
            // past it, so a lying entry is stopped here, before the byte beyond it is written.
            // Observable text: keep word for word.
            if (static_cast<std::uint64_t>(got) > declared - written)
                return fail(fmt::format("'{}' holds more than the {} bytes it declares", display, declared));
            written += static_cast<std::uint64_t>(got);
            TRY_CTX((*file)->write(std::string_view(m_buffer.data(), static_cast<size_t>(got))),
                    fmt::format("Failed to write to '{}'", shown(out)));
            Progress::global().add_done(static_cast<std::uint64_t>(got));
        }
        // Closed here rather than left to the destructor, so that a failure to close fails the
        // entry too.
        TRY_CTX((*file)->close(), fmt::format("Failed to write to '{}'", shown(out)));
        return {};
    }

    // The target's own missing folders first, then those the entries needed; each once, and
    // only those that are there now.
    Extracted take_extracted(const std::vector<fs::path>& missing_before) {
        std::vector<fs::path> folders;
        std::set<fs::path> listed;
        // The two lists can overlap: the target folder, when missing at the start, is in the first
        // and again in the second once an entry needs it. `listed` keeps the first mention, which
        // holds the order of parents before children.
        const std::vector<fs::path>* lists[] = {&missing_before, &m_extracted.folders};
        for (const auto* list : lists) {
            for (const fs::path& folder : *list) {
                std::error_code ec;
                // symlink_status does not follow links, so a link to a folder is not listed. The
                // look at the disk also drops a target that was never made, as with an archive
                // without entries.
                if (fs::is_directory(fs::symlink_status(folder, ec)) && listed.insert(folder).second)
                    folders.push_back(folder);
            }
        }
        m_extracted.folders = std::move(folders);
        return std::move(m_extracted);
    }

private:
    [[nodiscard]] Result<void> make_directory(const fs::path& path) {
        // Many files share a folder, so one made before costs only this lookup.
        if (m_made.contains(path))
            return {};
        // What is missing now is what this extraction creates.
        std::vector<fs::path> missing = missing_folders(path);
        // The missing folders are recorded only once they have been made; a failure returns before
        // the two lines below.
        TRY_CTX(make_directories(path), fmt::format("Failed to create directory '{}'", shown(path)));
        m_made.insert(path);
        m_extracted.folders.insert(m_extracted.folders.end(), missing.begin(), missing.end());
        return {};
    }

    // Not owned: unzip() closes the archive, and declares its handle before the Extraction so that
    // it outlives it.
    zip_t* m_archive;
    fs::path m_directory;
    std::set<fs::path> m_made;
    Extracted m_extracted;
    // One buffer shared by all entries, so a large archive does not allocate for each file.
    std::vector<char> m_buffer = std::vector<char>(kExtractBuffer);
};

} // namespace

Result<Extracted> unzip(const fs::path& archive, const fs::path& directory) {
    return unzip(archive, directory, directory);
}

Result<Extracted> unzip(const fs::path& archive, const fs::path& directory, const fs::path& drive_folder) {
    log::info(Target::Utils, "Unzipping '{}' to '{}'", shown(archive), shown(directory));
    // Taken before create_parent_dir, which makes some of these folders itself. With only "/g"
    // there and "/g/a/b" as target, both "a" and "b" are missing now; after the next line only "b"
    // would be, and "a" would not be reported.
    const std::vector<fs::path> missing = missing_folders(directory);
    TRY(create_parent_dir(directory));

    // Opened only to see whether it can be read, so that an unreadable file gets its own message
    // and not the one for a file that is no zip.
    TRY_CTX(open_for_reading(archive), fmt::format("Failed to read '{}'", shown(archive)));

    std::string not_a_zip = fmt::format("Failed to extract '{}'", shown(archive));
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open(path_to_utf8(archive).c_str(), ZIP_RDONLY, &code));
    if (!zip)
        return fail(not_a_zip, Error(zip_error_text(code)));
    zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    // A second reading of the central directory, apart from libzip's. Its flags are indexed
    // together with libzip's entries, so the two must agree on the count; otherwise a flag could
    // belong to another entry, or the index run past the end. The negative count is ruled out
    // before the cast.
    auto nul_flags = TRY_CTX(detail::names_with_nul(archive), not_a_zip);
    if (count < 0 || nul_flags.size() != static_cast<uint64_t>(count))
        return fail(not_a_zip, Error("Inconsistent central directory"));

    // Nothing is written before the whole archive is known to fit.
    auto declared = TRY_CTX(declared_entries(zip.get(), count), not_a_zip);
    // The space is measured where the files will go, while `drive_folder` is only the name shown
    // to the user.
    TRY(detail::check_declared_sizes(declared, free_space(directory), drive_folder));

    std::string entry_failed = fmt::format("Failed to extract '{}' to '{}'", shown(archive), shown(directory));
    Progress::global().phase(ProgressPhase::Extract, declared_total(declared));
    Extraction extraction(zip.get(), directory);
    // Cancelling is looked at between entries, so an entry already begun is finished first. A
    // cancelled or failed run returns no Extracted, and removes nothing that it wrote.
    for (zip_int64_t index = 0; index < count; ++index) {
        if (Progress::global().cancel_requested())
            return fail(entry_failed, Error("Cancelled"));
        const auto at = static_cast<size_t>(index);
        TRY_CTX(extraction.entry(static_cast<zip_uint64_t>(index), nul_flags[at], declared[at].size), entry_failed);
    }
    return extraction.take_extracted(missing);
}

} // namespace vorlen
