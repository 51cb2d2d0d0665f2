// The operating-system services vorlen uses. One implementation per OS (linux.cpp, windows.cpp);
// nothing outside this folder may test for the OS.
#pragma once

#include "utils/error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen::platform {

enum class Os { Linux, Windows };

/// The OS this build is for; code that behaves differently per OS asks this.
Os os();

/// "windows" or "linux": only where the OS is shown or written down (the `os` member of the state
/// view, the key in `downloads`, the release comment).
std::string_view os_name();

/// The operating system's text for an error code, as UTF-8.
std::string error_text(std::error_code code);

enum class KnownFolder { RoamingAppData, LocalAppData, Cache };

/// The known folder's path (not created). Windows: the roaming and local application-data
/// folders (Cache is the local one). Linux: XDG_CONFIG_HOME / XDG_DATA_HOME / XDG_CACHE_HOME, or
/// ~/.config, ~/.local/share and ~/.cache below HOME when the variable is unset, empty or not an
/// absolute path. Fails with "App data directories not supported" when the folder cannot be
/// resolved.
[[nodiscard]] Result<std::filesystem::path> known_folder(KnownFolder folder);

/// The Steam library that holds the game by default. Linux: $HOME/.local/share/Steam/steamapps/common
/// (empty when HOME is unset).
std::filesystem::path default_steam_library();

/// The user's home folder (Linux: HOME when it is an absolute path; Windows: the profile
/// folder), to be shown as "~" in texts the user shares.
std::optional<std::filesystem::path> home_folder();

/// The name of the user running vorlen (Linux: from the user database; Windows: the account
/// name).
std::optional<std::string> user_name();

/// The operating system and its version for a bug report, such as "Linux 6.1.0-18-amd64 x86_64"
/// or "Windows 10.0 build 19045".
std::string os_description();

// Where game stores keep their records on this OS, for finding the game. Nothing here checks
// that a folder exists; every path is absolute.

/// A folder and where it was found: the registry value that named it, or the folder itself when
/// it is a conventional place.
struct FoundFolder {
    std::filesystem::path path;
    std::string found_in;
};

/// Steam's own folders, best first. Windows: HKCU\Software\Valve\Steam value SteamPath,
/// HKLM\SOFTWARE\WOW6432Node\Valve\Steam value InstallPath, then C:\Program Files (x86)\Steam.
/// Linux, below HOME: .steam/steam, .local/share/Steam, the Flatpak
/// .var/app/com.valvesoftware.Steam/.local/share/Steam and the Snap
/// snap/steam/common/.local/share/Steam (none without an absolute HOME).
std::vector<FoundFolder> steam_roots();

/// Where the system's CA bundle (PEM) may be, in the order to try them: the file libcurl was
/// built to read need not exist on another distribution than the one it was built on. Linux:
/// Debian, Arch and SteamOS's /etc/ssl/certs/ca-certificates.crt, Fedora's
/// /etc/pki/tls/certs/ca-bundle.crt and /etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem,
/// openSUSE's /etc/ssl/ca-bundle.pem, then /etc/ssl/cert.pem. Windows: none (the system store).
std::vector<std::filesystem::path> ca_bundle_candidates();

/// Whether the Steam client is running (Linux: a pid file it writes, ~/.steam/steam.pid or the
/// Flatpak's, names a live process whose name begins with "steam"). Windows: never (the launch
/// option is written only on Linux).
bool steam_is_running();

/// Heroic Games Launcher's configuration folders. Linux: $XDG_CONFIG_HOME/heroic (~/.config/heroic)
/// and the Flatpak ~/.var/app/com.heroicgameslauncher.hgl/config/heroic. Windows: none.
std::vector<std::filesystem::path> heroic_config_folders();

/// The shared program-data folder (Windows: the known folder ProgramData, C:\ProgramData). Fails
/// on Linux, which has none.
[[nodiscard]] Result<std::filesystem::path> program_data_folder();

enum class RegistryRoot { CurrentUser, LocalMachine };

/// A text value (REG_SZ, or REG_EXPAND_SZ unexpanded) below HKEY_CURRENT_USER or
/// HKEY_LOCAL_MACHINE, as UTF-8. The key is opened in the 64-bit view, so "WOW6432Node" in `key`
/// names the 32-bit programs' keys as written. Empty when the key or value is missing or not
/// text, and always on Linux.
std::optional<std::string> registry_text(RegistryRoot root, std::string_view key, std::string_view value);

/// The names of a registry key's subkeys, as for registry_text; empty when there are none.
std::vector<std::string> registry_subkeys(RegistryRoot root, std::string_view key);

/// A text that two paths share exactly when they name the same existing file or folder: the
/// final path with links resolved, and on Windows, whose names ignore case, in upper case. Empty
/// when the path cannot be resolved (it does not exist).
std::string path_identity(const std::filesystem::path& path);

/// The file that a symbolic link at `path`, or a chain of them, finally names; `path` itself
/// when it is no link. Links in the folders above it do not count. Linux: a dangling link names
/// its missing target; Windows: a link is resolved only when its target exists.
std::filesystem::path link_target(const std::filesystem::path& path);

/// The value of an environment variable, if set.
std::optional<std::string> env(const char* name);

/// The process's arguments as UTF-8, the program name first.
std::vector<std::string> arguments(int argc, char** argv);

/// The path of the running executable.
[[nodiscard]] Result<std::filesystem::path> current_executable();

/// For a command-line use of a program without a console of its own (a Windows GUI program
/// started from a console): standard output and error go to the console it was started from
/// when they lead nowhere. False when they still lead nowhere (started from no console).
bool attach_console();

/// Whether the process runs with administrator (root) rights.
bool is_root();

// The file operations below fail with the operating system's error text alone; callers add the
// noun. A file size limit (RLIMIT_FSIZE on Linux) makes a write fail with an error instead of
// ending the process.

/// Moves a file, replacing an existing target (same volume only).
[[nodiscard]] Result<void> move_replace(const std::filesystem::path& from,
                                        const std::filesystem::path& to);

/// Moves a file or folder, failing when the target exists (same volume only). Where the file
/// system cannot refuse atomically, the target is checked just before the move.
[[nodiscard]] Result<void> move_no_replace(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

/// Copies a file, replacing an existing target.
[[nodiscard]] Result<void> copy_replace(const std::filesystem::path& from,
                                        const std::filesystem::path& to);

/// Deletes a file (not a directory).
[[nodiscard]] Result<void> delete_file(const std::filesystem::path& path);

/// Removes a file, or a folder with everything in it; a missing path is no error. Ends with the
/// error of the first entry that cannot be removed, also when the OS only marks a file for
/// deletion and leaves it in its folder (Windows: another process holds it open). A link or
/// junction goes as the link, never followed.
[[nodiscard]] Result<void> remove_all(const std::filesystem::path& path);

/// Writes the whole buffer to a new file (created or truncated) and flushes it to disk before
/// closing, so a crash never leaves a file that looks complete but is not. A short write (full
/// disk, size limit) is an error.
[[nodiscard]] Result<void> write_file_durable(const std::filesystem::path& path,
                                              std::string_view bytes);

/// Creates `path` as a new file that only this user may read or write, writes the whole buffer
/// and flushes it to disk. The file is private before a byte is written (Linux: mode 0600, and
/// the mode is checked after creating, so a folder that cannot keep it, such as one on FAT or
/// exFAT, is an error and the file is removed; Windows: an owner-only ACL). Fails when `path`
/// exists, a link included.
[[nodiscard]] Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

/// This user's own folder for files of a running program: Linux: XDG_RUNTIME_DIR when it is an
/// absolute path; Windows: the user's temporary folder (private files there get their own ACL).
/// Empty where there is none.
std::optional<std::filesystem::path> runtime_folder();

/// Whether the browser that will open a local file runs in a sandbox that cannot read hidden
/// folders below the home (Linux: a snap, or a Flatpak started without the document portal).
/// `chromium` is the app window's browser; empty asks about the default browser, named by the
/// desktop entry that the user's mimeapps.list gives for http. Always false on Windows.
bool browser_sandboxed(const std::optional<std::filesystem::path>& chromium);

/// Appends the buffer to a file (created when missing) with a single write, so that lines
/// appended by several threads or processes never interleave.
[[nodiscard]] Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes);

/// Marks a file executable (no-op where the OS has no such bit).
[[nodiscard]] Result<void> make_executable(const std::filesystem::path& path);

/// What is at a path itself, the last component never followed.
enum class EntryKind { Missing, File, Folder, Link, Pipe, Device, Other };
struct EntryFacts {
    EntryKind kind = EntryKind::Missing;
    std::uint64_t links = 0; // a file's hard links
    /// Linux: the owner's write bit is off; Windows: FILE_ATTRIBUTE_READONLY.
    bool read_only = false;
};
/// Looks at `path` without following a link there (Windows: a reparse point is a Link; under
/// wine only linked folders are). Missing is no error.
[[nodiscard]] Result<EntryFacts> entry_facts(const std::filesystem::path& path);

enum class Sync { None, ToDisk };

/// A file opened for writing by create_new_file or open_in_place. Each write goes on where the
/// last one ended.
class WritableFile {
public:
    virtual ~WritableFile() = default;
    /// Writes the whole buffer; a short write (full disk, size limit) is an error.
    [[nodiscard]] virtual Result<void> write(std::string_view bytes) = 0;
    /// Gives the file the permission bits of the file `like` (Linux; Windows keeps its own).
    [[nodiscard]] virtual Result<void> copy_permissions(const std::filesystem::path& like) = 0;
    /// Cuts the file where the writes ended, flushes it to disk with Sync::ToDisk, and closes it;
    /// a delayed write error counts.
    [[nodiscard]] virtual Result<void> finish(Sync sync) = 0;
};

/// Creates `path` as a new file: an entry already there, a link or a dangling link included,
/// makes it fail, and a link is never followed (Linux: O_CREAT|O_EXCL|O_NOFOLLOW; Windows:
/// CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT).
[[nodiscard]] Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& path);

/// Opens the existing regular file `path` for writing from its start, never through a link and
/// never waiting on a pipe; anything but a regular file fails.
[[nodiscard]] Result<std::unique_ptr<WritableFile>> open_in_place(const std::filesystem::path& path);

/// A file opened for reading while another program may still write, rename or delete it (the
/// game writes its BepInEx log while we read it). Windows: shared for read, write and delete;
/// Linux has no mandatory locks. Only a regular file opens: a link there is never followed and a
/// pipe or device fails without being waited on (callers give the reason first, from
/// entry_facts; this keeps a file swapped in between from being read).
class SharedReadFile {
public:
    virtual ~SharedReadFile() = default;
    /// The size and the last write time, as they are now.
    [[nodiscard]] virtual Result<std::uint64_t> size() = 0;
    [[nodiscard]] virtual Result<std::chrono::system_clock::time_point> modified() = 0;
    /// A text that another open file has exactly when it is the same file (Linux: device and
    /// inode; Windows: volume serial number and file index).
    [[nodiscard]] virtual Result<std::string> identity() = 0;
    /// Reads up to `buffer.size()` bytes at `offset`; fewer (0 at the end) when the file ends.
    [[nodiscard]] virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) = 0;
};
[[nodiscard]] Result<std::unique_ptr<SharedReadFile>> open_shared_read(const std::filesystem::path& path);

/// Options for the server's listening socket (a native socket handle): the address may be reused
/// right after a restart, but no other process may bind the port while vorlen listens on it, so
/// a configured port in use stays a startup error.
void make_listening_socket_exclusive(std::intptr_t socket);

/// The log file: shared for read, write and delete, written unbuffered (each line reaches the OS
/// before write() returns; failed writes are dropped). Several processes writing the same file
/// append, never overwrite each other. A run starts the file afresh (Truncate); a second start that only hands over to the running
/// instance adds to it (Append).
class LogFile {
public:
    virtual ~LogFile() = default;
    virtual void write(std::string_view line) = 0;
};
enum class LogStart { Truncate, Append };
[[nodiscard]] Result<std::unique_ptr<LogFile>> open_log_file(const std::filesystem::path& path,
                                                             LogStart start = LogStart::Truncate);

/// An exclusive lock on a file, held until the object is destroyed or the process ends in any
/// way (the OS drops it for a killed process, so a stale lock never blocks). Not inherited by
/// child processes.
class FileLock {
public:
    virtual ~FileLock() = default;
};
/// Takes the lock on `path` (the file is created when missing) without waiting: empty when
/// another holder has it.
[[nodiscard]] Result<std::unique_ptr<FileLock>> try_lock_file(const std::filesystem::path& path);

/// A started child process. wait() and kill() may be called from different threads. Dropping
/// the handle without wait() leaves no zombie: the process is reaped when it ends.
class Process {
public:
    virtual ~Process() = default;
    /// Blocks until the process has ended; returns its exit status (Linux: 128 + the signal
    /// number when a signal ended it).
    virtual int wait() = 0;
    /// Ends the process if it still runs.
    virtual void kill() = 0;
};

/// Starts `program` (a path, not looked up on PATH) with `args` (args[0] is the program name the
/// child sees), never through a shell. The environment, working folder and standard handles are
/// inherited; no other handle of this process is.
[[nodiscard]] Result<std::unique_ptr<Process>> start_process(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args);

/// As start_process, but the child is released at once and never waited for (and never left
/// behind as a zombie).
[[nodiscard]] Result<void> start_detached(const std::filesystem::path& program,
                                          const std::vector<std::string>& args);

/// As start_detached, with `working_dir` as the child's working folder.
[[nodiscard]] Result<void> start_detached_in(const std::filesystem::path& program,
                                             const std::vector<std::string>& args,
                                             const std::filesystem::path& working_dir);

/// Opens a URL in the user's default browser (Linux: `xdg-open <url>` from PATH, not waited
/// for). Fails with the operating system's error text, or with a text saying that xdg-open is
/// missing.
[[nodiscard]] Result<void> open_url(const std::string& url);

/// Opens a local page (an .html file) in the user's default browser. Linux: as open_url with its
/// file:// address `url`; Windows: through the file type's own association, since a file:
/// address is not handed to the browser everywhere.
[[nodiscard]] Result<void> open_local_page(const std::filesystem::path& file, const std::string& url);

/// Why the file manager could not show a directory.
struct FileManagerError {
    enum class Kind {
        /// No file manager could be located; `error` is the whole text to show the user
        /// (Windows without WINDIR: "Couldn't find explorer: WINDIR is not defined").
        NotFound,
        /// The file manager could not be started; `error` is the reason, to be shown after a
        /// heading such as "Failed to open directory: " (Linux: a missing xdg-open lands here).
        StartFailed,
    };
    Kind kind;
    Error error;
};

/// Opens a directory in the file manager, not waiting for it. Windows: WINDIR\explorer.exe
/// <path>; Linux: xdg-open <path> from PATH.
[[nodiscard]] std::expected<void, FileManagerError>
open_in_file_manager(const std::filesystem::path& directory);

/// Installed Chromium-family browsers, in the order they should be tried. Linux: chromium,
/// chromium-browser, google-chrome, google-chrome-stable, microsoft-edge, brave-browser, as
/// found on PATH. (The VORLEN_BROWSER override is the launcher's, the same on every OS.)
std::vector<std::filesystem::path> chromium_candidates();

/// Finds an executable file by name on PATH (empty entries of PATH are skipped).
std::optional<std::filesystem::path> find_on_path(std::string_view name);

enum class Buttons { Ok, YesNo };
enum class Icon { Info, Question, Warning, Error };
enum class Answer { Ok, Yes, No };

struct MessageBoxSpec {
    std::string title;
    std::string text;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::Error;
    Answer default_button = Answer::Yes; // only for Buttons::YesNo
};

/// Shows a native modal message box and blocks until it is closed. Empty when no window can be
/// shown (Linux: zenity missing from PATH, neither DISPLAY nor WAYLAND_DISPLAY set, or zenity
/// failing). Closing an OK box any way answers Ok; closing a yes/no box without choosing
/// answers No. NUL characters in the texts are shown as U+FFFD.
std::optional<Answer> native_message_box(const MessageBoxSpec& spec);

enum class ChooserOutcome { Chosen, Cancelled, Unavailable };
struct ChooserResult {
    ChooserOutcome outcome;
    std::string path; // the chosen folder, for Chosen only
};

/// Shows a native modal folder chooser opened at `default_path` (may be empty) and blocks until
/// it is closed.
ChooserResult native_folder_chooser(std::string_view title, std::string_view default_path);

/// Ends the process at once with `status` (Linux: the low 8 bits, so -1 is 255), running no
/// destructors or exit handlers and flushing no stdio buffers.
[[noreturn]] void exit_now(int status);

} // namespace vorlen::platform
