// File helpers every layer shares: whole-file reads, unbuffered output files, removals and
// folders, each failing with the operating system's own text.
#pragma once

#include "utils/error.h"
#include "utils/platform/platform.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

/// The OS error the last failed stream call left in errno; EIO when it left none, so a failure
/// always reads as an OS error.
Error last_os_error();

/// Whether anything is at `path`, a dangling link included.
bool entry_exists(const std::filesystem::path& path);

/// Whether `path` is an existing directory, or an existing regular file (links followed).
bool is_existing_directory(const std::filesystem::path& path);
bool is_existing_file(const std::filesystem::path& path);

/// Whether `path` is a directory itself, not a link to one.
bool is_real_directory(const std::filesystem::path& path);

/// Whether `path` is `folder` or lies below it, decided on the paths as written.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

/// Orders paths deepest first, so that a folder comes after everything inside it; equally deep
/// ones keep their order.
void sort_deepest_first(std::vector<std::filesystem::path>& paths);

/// Whether everything directly in `folder` is among `paths` (an empty folder is); false when the
/// folder cannot be listed.
bool holds_only(const std::filesystem::path& folder, const std::set<std::filesystem::path>& paths);

/// Opens `path` for binary reading; a directory fails with "Is a directory".
[[nodiscard]] Result<std::ifstream> open_for_reading(const std::filesystem::path& path);

/// Reads the file from start to end in pieces of at most 64 KiB, each handed to `take`, so that
/// a file of any size is never held whole. Fails with the OS error, as open_for_reading does.
[[nodiscard]] Result<void> read_in_pieces(const std::filesystem::path& path,
                                          const std::function<void(std::span<const unsigned char>)>& take);

/// The whole file, or the OS error (a directory fails with "Is a directory").
[[nodiscard]] Result<std::string> read_whole_file(const std::filesystem::path& path);

/// Creates (or truncates) the file, so that a failure to create is told apart from a failure to
/// write the content afterwards.
[[nodiscard]] Result<void> create_empty_file(const std::filesystem::path& path);

/// A file that takes the place of `path` once it is complete, written straight through to the
/// OS. The bytes go to `<path>.vorlen-tmp`, created new and never through a link (a stale entry of
/// that name, a link included, is removed as itself first); close() renames it over `path`, which
/// replaces a file or link there as itself and never writes through a link. Dropped before
/// close(), it removes the temporary file and `path` stays as it was.
class OutputFile {
public:
    [[nodiscard]] static Result<std::unique_ptr<OutputFile>> create(const std::filesystem::path& path,
                                                                    platform::Sync sync = platform::Sync::None);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    [[nodiscard]] Result<void> write(std::string_view bytes);
    /// Gives the new file the permission bits of `like` (Linux).
    [[nodiscard]] Result<void> copy_permissions(const std::filesystem::path& like);
    [[nodiscard]] Result<void> close();

    /// The temporary name beside `path`.
    static std::filesystem::path temporary_for(const std::filesystem::path& path);

private:
    OutputFile(std::filesystem::path path, std::unique_ptr<platform::WritableFile> file, platform::Sync sync);
    std::filesystem::path m_path;
    std::filesystem::path m_temporary;
    std::unique_ptr<platform::WritableFile> m_file;
    platform::Sync m_sync;
};

/// Gives `path` exactly `bytes` through an OutputFile: all of them or, on a failure, the file as it was.
[[nodiscard]] Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                        platform::Sync sync = platform::Sync::None);

/// Writes `bytes` over the regular file `path` where it is (never through a link, never waiting
/// on a pipe), so that its other hard links keep showing the same file.
[[nodiscard]] Result<void> rewrite_in_place(const std::filesystem::path& path, std::string_view bytes,
                                            platform::Sync sync);

/// The whole of the regular file `path`, read without following a link there and without waiting
/// on a pipe (anything else fails as check_plain_file says); a file larger than `limit` bytes fails
/// with "the file is larger than <limit> MB".
[[nodiscard]] Result<std::string> read_plain_file(const std::filesystem::path& path, std::uint64_t limit);

/// Fails unless `path` itself is a regular file, with the reason as the text: "it is a link"
/// (never followed), "it is a folder", "it is a named pipe", "it is a device", "it is not a
/// regular file", or "it does not exist".
[[nodiscard]] Result<void> check_plain_file(const std::filesystem::path& path);

/// Deletes a file, or a directory with everything in it; nothing there is no error. A link is
/// removed as the link, never followed.
[[nodiscard]] Result<void> remove_path(const std::filesystem::path& path);

/// Removes the folder `path` when it is empty; true when it was removed.
bool remove_if_empty(const std::filesystem::path& path);

/// Removes `path` and ignores any failure (leftovers of a failed step).
void remove_quietly(const std::filesystem::path& path);

/// Where a save of `path` must go so that a symbolic link there (a dotfile manager's) stays one:
/// the file the link, or a chain of them, finally names; `path` itself when it is no link.
std::filesystem::path link_target(const std::filesystem::path& path);

/// `path` and those of its parents that do not exist, outermost first: what creating it would
/// create.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& path);

/// Creates `path` with its parents; an existing directory is no error.
[[nodiscard]] Result<void> make_directories(const std::filesystem::path& path);

/// Creates the directory that will hold `path`, with its parents. A bare file name needs none;
/// a path without a parent (a root, a drive, nothing) fails.
[[nodiscard]] Result<void> create_parent_dir(const std::filesystem::path& path);

} // namespace vorlen
