// File helpers every layer shares.
#include "utils/files.h"

#include "utils/paths.h"
#include "utils/platform/platform.h"

#include <fmt/format.h>

#include <cerrno>
#include <iterator>
#include <vector>
#include <system_error>

namespace vorlen {

namespace fs = std::filesystem;

// Reads errno as it stands, so a caller sets it to 0 just before the stream call. Otherwise a
// value left by some earlier call would be reported as the reason.
Error last_os_error() {
    return Error::from_os(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
}

// Checks the link itself, not what it points to. The error_code overload keeps a failed lookup
// from throwing.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool is_existing_directory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool is_existing_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

Result<std::ifstream> open_for_reading(const fs::path& path) {
    std::error_code ec;
    // On Linux a stream can open a directory and fail only at the first read, so directories are
    // refused before the open.
    if (fs::is_directory(path, ec))
        return std::unexpected(Error::from_os(std::make_error_code(std::errc::is_a_directory)));
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(last_os_error());
    return in;
}

Result<void> read_in_pieces(const fs::path& path, const std::function<void(std::span<const unsigned char>)>& take) {
    std::ifstream in = TRY(open_for_reading(path));
    std::vector<char> piece(64 * 1024);
    // The last read usually comes up short, which sets eof and fail but not bad, so its bytes
    // still reach `take`. A 100 KiB file arrives as 64 and 36 KiB; an empty file, or one of
    // exactly 64 KiB, ends with an empty piece, which `take` must accept. The buffer is reused, so
    // a span is valid only during the call.
    while (in) {
        errno = 0;
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (in.bad())
            return std::unexpected(last_os_error());
        take(std::span(reinterpret_cast<const unsigned char*>(piece.data()), static_cast<size_t>(in.gcount())));
    }
    return {};
}

Result<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in = TRY(open_for_reading(path));
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::unexpected(Error::from_os(std::make_error_code(std::errc::io_error)));
    return text;
}

Result<void> create_empty_file(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return std::unexpected(Error::from_os(std::make_error_code(std::errc::is_a_directory)));
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return std::unexpected(last_os_error());
    return {};
}

Result<std::unique_ptr<OutputFile>> OutputFile::create(const fs::path& path) {
    // The constructor is private, which rules out std::make_unique here.
    auto file = std::unique_ptr<OutputFile>(new OutputFile());
    // Must come before open: on a file that is already open the request for no buffer may have no
    // effect.
    file->m_stream.rdbuf()->pubsetbuf(nullptr, 0);
    errno = 0;
    file->m_stream.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!file->m_stream.is_open())
        return std::unexpected(last_os_error());
    return file;
}

Result<void> OutputFile::write(std::string_view bytes) {
    errno = 0;
    m_stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed stream stays failed, so each later write fails too without reaching the file.
    if (!m_stream)
        return std::unexpected(last_os_error());
    return {};
}

Result<void> OutputFile::close() {
    errno = 0;
    m_stream.close();
    // Closing does not clear an earlier write failure, so this also returns an error when the
    // close itself went well.
    if (!m_stream)
        return std::unexpected(last_os_error());
    return {};
}

Result<void> remove_path(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    // A missing entry may set `ec` as well, so the type is checked first; the other way round,
    // nothing to delete would become an error.
    if (status.type() == fs::file_type::not_found)
        return {};
    if (ec)
        return std::unexpected(Error::from_os(ec));
    // A link goes as the link; following it could empty a folder outside the game.
    if (fs::is_directory(status))
        return platform::remove_all(path);
    fs::remove(path, ec);
    if (ec)
        return std::unexpected(Error::from_os(ec));
    return {};
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    // Takes a file, a link or an empty folder; a folder with entries stays.
    fs::remove(path, ec);
}

fs::path link_target(const fs::path& path) {
    return platform::link_target(path);
}

std::vector<fs::path> missing_folders(const fs::path& path) {
    std::vector<fs::path> missing;
    // Climbs from `path` until something exists or only the root or nothing is left, putting each
    // folder in front. With only /a present, /a/b/c gives /a/b, then /a/b/c.
    for (fs::path folder = path; folder.has_relative_path() && !entry_exists(folder);
         folder = folder.parent_path())
        missing.insert(missing.begin(), folder);
    return missing;
}

Result<void> make_directories(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // An error counts only if no directory stands at `path` afterwards.
    if (ec && !fs::is_directory(path))
        return std::unexpected(Error::from_os(ec));
    return {};
}

Result<void> create_parent_dir(const fs::path& path) {
    // A trailing separator does not make a component of its own.
    fs::path trimmed = path;
    // "a/b/" has an empty file name, so it is cut to "a/b", whose parent is "a". Without this the
    // parent would come out as "a/b" itself.
    while (!trimmed.has_filename() && trimmed.has_relative_path())
        trimmed = trimmed.parent_path();
    if (!trimmed.has_filename())
        return fail(fmt::format("Failed to get parent directory of: '{}'", path_to_utf8(path)));
    fs::path parent = trimmed.parent_path();
    if (parent.empty())
        return {};
    TRY_CTX(make_directories(parent), fmt::format("Failed to create directory '{}'", path_to_utf8(parent)));
    return {};
}

} // namespace vorlen
