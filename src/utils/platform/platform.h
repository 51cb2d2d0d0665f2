// The operating-system services vorlen uses. One implementation per OS (linux.cpp, windows.cpp);
// nothing outside this folder may test for the OS.
#pragma once

#include "utils/error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen::platform {

/// "windows" or "linux": the `os` member of the state view and the key in `downloads`.
std::string_view os_name();

enum class KnownFolder { RoamingAppData, LocalAppData, Cache };

/// The known folder's path (not created). Linux: XDG_CONFIG_HOME / XDG_DATA_HOME / XDG_CACHE_HOME
/// with their usual defaults below HOME.
Result<std::filesystem::path> known_folder(KnownFolder folder);

/// The Steam library that holds the game by default.
std::filesystem::path default_steam_library();

/// The value of an environment variable, if set.
std::optional<std::string> env(const char* name);

/// The process's arguments as UTF-8, the program name first.
std::vector<std::string> arguments(int argc, char** argv);

/// The path of the running executable.
Result<std::filesystem::path> current_executable();

/// Whether the process runs with administrator (root) rights.
bool is_root();

/// Moves a file, replacing an existing target.
Result<void> move_replace(const std::filesystem::path& from, const std::filesystem::path& to);

/// Copies a file, replacing an existing target.
Result<void> copy_replace(const std::filesystem::path& from, const std::filesystem::path& to);

/// Deletes a file (not a directory).
Result<void> delete_file(const std::filesystem::path& path);

/// Writes the whole buffer to a new file (created or truncated) and flushes it to disk before
/// closing, so a crash never leaves a file that looks complete but is not.
Result<void> write_file_durable(const std::filesystem::path& path, std::string_view bytes);

/// Marks a file executable (no-op where the OS has no such bit).
Result<void> make_executable(const std::filesystem::path& path);

/// The log file: opened truncated, shared for read, write and delete, written unbuffered.
class LogFile {
public:
    virtual ~LogFile() = default;
    virtual void write(std::string_view line) = 0;
};
Result<std::unique_ptr<LogFile>> open_log_file(const std::filesystem::path& path);

/// A started child process.
class Process {
public:
    virtual ~Process() = default;
    /// Blocks until the process has ended; returns its exit status.
    virtual int wait() = 0;
    /// Ends the process if it still runs.
    virtual void kill() = 0;
};

/// Starts `program` with `args` (args[0] is the program name the child sees), never through a
/// shell. The environment, working folder and standard handles are inherited.
Result<std::unique_ptr<Process>> start_process(const std::filesystem::path& program,
                                               const std::vector<std::string>& args);

/// As start_process, but the child is released at once and never waited for.
Result<void> start_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args);

/// Opens a URL in the user's default browser.
Result<void> open_url(const std::string& url);

/// Opens a directory in the file manager. Windows: WINDIR\explorer.exe; Linux: xdg-open.
/// Fails with "Couldn't find explorer: WINDIR is not defined" when Windows lacks WINDIR.
Result<void> open_in_file_manager(const std::filesystem::path& directory);

/// Installed Chromium-family browsers, in the order they should be tried.
std::vector<std::filesystem::path> chromium_candidates();

/// Finds an executable by name on PATH.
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

/// Shows a native modal message box. Empty when no window can be shown.
std::optional<Answer> native_message_box(const MessageBoxSpec& spec);

enum class ChooserOutcome { Chosen, Cancelled, Unavailable };
struct ChooserResult {
    ChooserOutcome outcome;
    std::string path;
};

/// Shows a native modal folder chooser.
ChooserResult native_folder_chooser(std::string_view title, std::string_view default_path);

/// Ends the process at once with `status`, running no destructors or exit handlers.
[[noreturn]] void exit_now(int status);

} // namespace vorlen::platform
