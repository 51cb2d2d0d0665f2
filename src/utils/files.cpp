// File helpers every layer shares.
#include "utils/files.h"

#include "utils/paths.h"
#include "utils/platform/platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <span>
#include <string>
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

bool is_real_directory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

bool is_inside(const fs::path& path, const fs::path& folder) {
    auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

void sort_deepest_first(std::vector<fs::path>& paths) {
    std::ranges::stable_sort(paths, std::greater{},
                             [](const fs::path& path) { return std::distance(path.begin(), path.end()); });
}

bool holds_only(const fs::path& folder, const std::set<fs::path>& paths) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!paths.contains(it->path()))
            return false;
    }
    return !ec;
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

OutputFile::OutputFile(fs::path path, std::unique_ptr<platform::WritableFile> file, platform::Sync sync)
    : m_path(std::move(path)), m_temporary(temporary_for(m_path)), m_file(std::move(file)), m_sync(sync) {}

OutputFile::~OutputFile() {
    if (!m_file)
        return;
    m_file.reset();
    remove_quietly(m_temporary);
}

fs::path OutputFile::temporary_for(const fs::path& path) {
    fs::path temporary = path;
    temporary += ".vorlen-tmp";
    return temporary;
}

Result<std::unique_ptr<OutputFile>> OutputFile::create(const fs::path& path, platform::Sync sync) {
    // The rename at the end would fail after all the writing.
    if (TRY(platform::entry_facts(path)).kind == platform::EntryKind::Folder)
        return std::unexpected(Error::from_os(std::make_error_code(std::errc::is_a_directory)));
    const fs::path temporary = temporary_for(path);
    // What a killed run left, or what someone placed there: unlink takes a link as the link.
    auto stale = TRY(platform::entry_facts(temporary));
    if (stale.kind != platform::EntryKind::Missing && stale.kind != platform::EntryKind::Folder)
        TRY(platform::delete_file(temporary));
    auto file = TRY(platform::create_new_file(temporary));
    return std::unique_ptr<OutputFile>(new OutputFile(path, std::move(file), sync));
}

Result<void> OutputFile::write(std::string_view bytes) { return m_file->write(bytes); }

Result<void> OutputFile::copy_permissions(const fs::path& like) { return m_file->copy_permissions(like); }

Result<void> OutputFile::close() {
    if (!m_file)
        return {};
    auto file = std::move(m_file);
    auto discard = [&](Error error) {
        file.reset();
        remove_quietly(m_temporary);
        return std::unexpected(std::move(error));
    };
    if (auto finished = file->finish(m_sync); !finished)
        return discard(finished.error());
    if (auto moved = platform::move_replace(m_temporary, m_path); !moved)
        return discard(moved.error());
    return {};
}

Result<void> rewrite_in_place(const fs::path& path, std::string_view bytes, platform::Sync sync) {
    auto file = TRY(platform::open_in_place(path));
    TRY(file->write(bytes));
    return file->finish(sync);
}

Result<std::string> read_plain_file(const fs::path& path, std::uint64_t limit) {
    TRY(check_plain_file(path));
    auto file = TRY(platform::open_shared_read(path));
    const std::uint64_t size = TRY(file->size());
    if (size > limit)
        return fail(fmt::format("the file is larger than {} MB", limit / (1024 * 1024)));
    // Read to the end, not to the size seen at the start: a file may grow meanwhile. Read straight
    // into the text, with a byte to spare so that the read that finds the end needs no more room.
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size())
            text.resize(text.size() + 64 * 1024);
        const std::size_t got = TRY(file->read_at(filled, std::span(text).subspan(filled)));
        if (got == 0) {
            text.resize(filled);
            return text;
        }
        filled += got;
        if (filled > limit)
            return fail(fmt::format("the file is larger than {} MB", limit / (1024 * 1024)));
    }
}

// Observable text: keep word for word (the reasons follow "Failed to read '<file>': ").
Result<void> check_plain_file(const fs::path& path) {
    auto facts = TRY(platform::entry_facts(path));
    switch (facts.kind) {
    case platform::EntryKind::File: return {};
    case platform::EntryKind::Missing: return fail("it does not exist");
    case platform::EntryKind::Link: return fail("it is a link");
    case platform::EntryKind::Folder: return fail("it is a folder");
    case platform::EntryKind::Pipe: return fail("it is a named pipe");
    case platform::EntryKind::Device: return fail("it is a device");
    case platform::EntryKind::Other: break;
    }
    return fail("it is not a regular file");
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

bool remove_if_empty(const fs::path& path) {
    // fs::remove removes a folder only when it is empty.
    std::error_code ec;
    return is_real_directory(path) && fs::remove(path, ec);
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

Result<void> replace_file(const fs::path& path, std::string_view bytes, platform::Sync sync) {
    auto file = TRY(OutputFile::create(path, sync));
    TRY(file->write(bytes));
    return file->close();
}

} // namespace vorlen
