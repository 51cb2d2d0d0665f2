// The platform layer on Linux: XDG folders, posix_spawn, zenity and xdg-open.
#include "utils/platform/platform.h"

#include "utils/paths.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

// Carries out the program's operating system work with POSIX and Linux calls: finding folders,
// writing, moving and locking files, starting programs and showing dialogs. A failed system call
// is turned from errno into an Error before anything else can overwrite it. Children are started
// by spawn(), and each pid it returns has to be reaped once, by the caller, by a LinuxProcess or
// by a detached thread. Dialogs are run through zenity, with a separate result for "could not be
// shown" so that the caller can tell it from an answer. HOME and the XDG variables for single
// folders count only when they hold an absolute path.
extern char** environ;

namespace vorlen::platform {

namespace {

// A file size limit (RLIMIT_FSIZE) must turn into a failed write (EFBIG), and a terminal output
// whose reader has gone (a closed pipe) into a lost line (EPIPE), not a killed process. Done once
// at load time so that every writer in the program, ours or a library's, is covered.
[[maybe_unused]] const bool kIgnoreWriteSignals = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Reads errno, so it must be the first thing called after the failure. In `return os_failure()`
// the result is built before local Fd objects are destroyed, so their close() cannot change the
// error that is reported.
std::unexpected<Error> os_failure() { return std::unexpected(Error::from_errno(errno)); }

// A relative value is treated like an unset one; otherwise the folder would depend on where the
// program was started.
std::optional<std::filesystem::path> absolute_env_path(const char* name) {
    auto value = env(name);
    if (!value || value->empty() || (*value)[0] != '/')
        return std::nullopt;
    return std::filesystem::path(*value);
}

// Closes the descriptor on every exit path; EINTR on close is not retried (Linux frees it anyway).
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    // Leaves -1 behind, so the destructor does nothing. Needed where another object takes the
    // descriptor over, or where the result of close() matters.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// write() may take only part of the bytes, so the rest is offered again until nothing is left. On
// an error, whatever was written before it stays in the file.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return os_failure();
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

// The lock lasts as long as the descriptor is open: destroying the object closes it and so
// releases the lock.
class LinuxFileLock final : public FileLock {
public:
    explicit LinuxFileLock(int fd) : m_fd(fd) {}

private:
    Fd m_fd;
};

class LinuxLogFile final : public LogFile {
public:
    explicit LinuxLogFile(int fd) : m_fd(fd) {}
    // The result is dropped because the signature has no way to report it: on a full disk log
    // lines are lost and the program goes on.
    void write(std::string_view line) override { (void)write_all(m_fd.get(), line); }

private:
    Fd m_fd;
};

// How the standard handles of a started child are set up.
struct SpawnOptions {
    bool capture_stdout = false; // a pipe whose read end is returned
    bool silence_stderr = false; // /dev/null, so that a helper's toolkit noise stays out of our log
    int stderr_fd = -1;          // where standard error goes instead, when set
    const char* working_dir = nullptr; // the child's working folder, when set
};

// The caller must reap `pid` and, when standard output was captured, close `stdout_fd`; otherwise
// that is -1.
struct Spawned {
    pid_t pid;
    int stdout_fd = -1;
};

// `program` is run by its path, without a search of PATH, and `args` is the complete argv: its
// first element is the name the child sees, not its first real argument.
[[nodiscard]] Result<Spawned> spawn(const std::filesystem::path& program,
                                    const std::vector<std::string>& args,
                                    const SpawnOptions& options = {}) {
    // The pointers lead into the strings of `args`, which the caller keeps alive until
    // posix_spawn() has returned. The null pointer at the end tells the child where the list
    // stops.
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);

    int pipe_fds[2] = {-1, -1};
    if (options.capture_stdout) {
        // Both ends close on exec, so a child started by another thread in the meantime does not
        // inherit them. The dup2 below makes a copy without that flag, which is the one this child
        // keeps.
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            // Saved first, because the two destroy calls may change errno.
            int err = errno;
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
            return std::unexpected(Error::from_errno(err));
        }
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    }
    // File actions run in the child in the order they are added, so the dup2 calls must come
    // before closefrom, which closes their source descriptors. A valid `stderr_fd` wins over
    // `silence_stderr`; when it is -1, the latter still applies.
    if (options.stderr_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.stderr_fd, STDERR_FILENO);
    else if (options.silence_stderr)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Takes effect in the child before the program is executed, so a relative `program` would be
    // looked up from this folder. Our own working folder does not change.
    if (options.working_dir)
        posix_spawn_file_actions_addchdir_np(&actions, options.working_dir);
    // Descriptors that libraries opened without O_CLOEXEC (the server's socket among them) must
    // not live on in a file manager that outlives us.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // Our ignored SIGXFSZ and any blocked signals are ours, not the child's.
    sigset_t defaults;
    // An ignored signal stays ignored across exec. Without this list a child writing into a closed
    // pipe would see EPIPE instead of being ended by SIGPIPE, which many command line tools rely
    // on.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    sigaddset(&defaults, SIGPIPE);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // posix_spawn() returns the error number instead of setting errno, which is why `err` is used
    // directly and not os_failure().
    int err = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Our copy of the write end has to go: while it is open, a reader of the pipe would never see
    // the end of the output, even after the child has exited.
    if (options.capture_stdout)
        ::close(pipe_fds[1]);
    if (err != 0) {
        if (options.capture_stdout)
            ::close(pipe_fds[0]);
        return std::unexpected(Error::from_errno(err));
    }
    return Spawned{pid, pipe_fds[0]};
}

// Folds both ways of ending into one number, as shells do: an exit code is passed on, and a child
// killed by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
int exit_status(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Blocks until the child has ended and frees its pid. Gives -1 when there is nothing to wait for,
// for example because the child was reaped already.
int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return exit_status(status);
}

// Nobody waits for a released child, so a thread of its own does, and no zombie stays.
void reap_in_background(pid_t pid) { std::thread([pid] { reap(pid); }).detach(); }

// `m_status` is empty until the child has been reaped. As long as it is empty the pid still
// belongs to this child, running or ended, and may be signalled. `m_mutex` guards that state but
// is not held during the long wait, so one thread can kill() while another is in wait().
class LinuxProcess final : public Process {
public:
    explicit LinuxProcess(pid_t pid) : m_pid(pid) {}

    // Neither kills the child nor waits for it: a child not yet reaped runs on, and a background
    // thread collects it.
    ~LinuxProcess() override {
        std::lock_guard lock(m_mutex);
        if (!m_status)
            reap_in_background(m_pid);
    }

    int wait() override {
        {
            std::lock_guard lock(m_mutex);
            if (m_status)
                return *m_status;
        }
        // Wait without reaping, so the pid cannot be reused while kill() may still signal it.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) < 0) {
            if (errno != EINTR)
                break;
        }
        // Two threads may have waited at once, so `m_status` is looked at again under the lock and
        // only the first one reaps. The child has ended by then, so reap() returns without holding
        // the lock for long.
        std::lock_guard lock(m_mutex);
        if (!m_status)
            m_status = reap(m_pid);
        return *m_status;
    }

    // Only sends the signal; wait() still has to be called to learn the status. Once the child is
    // reaped this does nothing, since its pid may belong to another process.
    void kill() override {
        std::lock_guard lock(m_mutex);
        if (!m_status)
            ::kill(m_pid, SIGKILL);
    }

private:
    pid_t m_pid;
    std::mutex m_mutex;
    std::optional<int> m_status;
};

// Either an X11 or a Wayland display will do. A variable that is set but empty counts as unset.
bool has_display() {
    auto nonempty = [](const char* name) {
        auto value = env(name);
        return value && !value->empty();
    };
    return nonempty("DISPLAY") || nonempty("WAYLAND_DISPLAY");
}

// A NUL cannot travel in an argument; show that something was there.
std::string without_nul(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c == '\0')
            clean += "\xEF\xBF\xBD";
        else
            clean += c;
    }
    return clean;
}

// Without a display zenity could only fail, so it is not even looked for.
std::optional<std::filesystem::path> find_zenity() {
    if (!has_display())
        return std::nullopt;
    return find_on_path("zenity");
}

// Builds the full argv, program name included. A yes/no box has to be a --question, the kind with
// two buttons, so the icon is changed separately. An OK box takes its kind from the icon, except
// that a question icon needs --info, because --question would bring the second button back.
std::vector<std::string> message_box_arguments(const MessageBoxSpec& spec) {
    std::vector<std::string> args{"zenity"};
    if (spec.buttons == Buttons::YesNo) {
        args.push_back("--question");
        switch (spec.icon) {
        case Icon::Info: args.push_back("--icon-name=dialog-information"); break;
        case Icon::Warning: args.push_back("--icon-name=dialog-warning"); break;
        case Icon::Error: args.push_back("--icon-name=dialog-error"); break;
        case Icon::Question: break;
        }
    } else {
        switch (spec.icon) {
        case Icon::Info: args.push_back("--info"); break;
        case Icon::Warning: args.push_back("--warning"); break;
        case Icon::Error: args.push_back("--error"); break;
        case Icon::Question:
            args.push_back("--info");
            args.push_back("--icon-name=dialog-question");
            break;
        }
    }
    // Keeps '<' and '&' in the text from being read as markup. Title and text are each joined to
    // their option in one argument, so a text that starts with dashes is not taken for an option.
    args.push_back("--no-markup");
    args.push_back("--title=" + without_nul(spec.title));
    args.push_back("--text=" + without_nul(spec.text));
    if (spec.buttons == Buttons::YesNo && spec.default_button == Answer::No)
        args.push_back("--default-cancel");
    return args;
}

// Reads until the other side has closed or an error occurs; in both cases what has arrived so far
// is returned, so a caller cannot tell the two apart.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(got));
    }
}

struct ZenityRun {
    int status = -1;
    std::string output;      // standard output: the chosen folder
    bool no_display = false; // the toolkit could not open the display, so nothing was shown
};

// zenity exits with 1, as for "No" or "Cancel", when the display cannot be opened, and says so
// only on standard error. That goes to an anonymous file, which unlike a pipe can never fill up
// and stall zenity while we wait for its answer.
std::optional<ZenityRun> run_zenity(const std::filesystem::path& zenity,
                                    const std::vector<std::string>& args, bool capture_stdout) {
    // If the anonymous file cannot be made, this holds -1: spawn() then sends standard error to
    // /dev/null and `no_display` stays false.
    Fd errors(::memfd_create("zenity-stderr", MFD_CLOEXEC));
    auto spawned = spawn(zenity, args,
                         {.capture_stdout = capture_stdout, .silence_stderr = true, .stderr_fd = errors.get()});
    if (!spawned)
        return std::nullopt;
    ZenityRun run;
    if (capture_stdout) {
        // Read to the end before the child is reaped. The other way round, a child with more
        // output than the pipe holds would block in its write and never exit.
        Fd out(spawned->stdout_fd);
        run.output = read_all(out.get());
    }
    run.status = reap(spawned->pid);
    // The child's copy of the descriptor shares its file position with ours, so after its messages
    // the position is at the end. Without going back to the start nothing would be read.
    if (errors.get() >= 0 && ::lseek(errors.get(), 0, SEEK_SET) == 0)
        run.no_display = read_all(errors.get()).find("cannot open display") != std::string::npos;
    return run;
}

[[nodiscard]] Result<std::filesystem::path> xdg_open() {
    auto found = find_on_path("xdg-open");
    if (!found)
        return fail("xdg-open was not found on PATH");
    return *found;
}

} // namespace

Os os() { return Os::Linux; }

std::string_view os_name() { return "linux"; }

std::string error_text(std::error_code code) { return code.message(); }

// SO_REUSEADDR on Linux never lets a second socket bind a port that is listening; SO_REUSEPORT
// would, and is left off.
void make_listening_socket_exclusive(std::intptr_t socket) {
    // Lets the program bind its port again soon after a restart, while old connections still
    // linger in TIME_WAIT. The result is not checked: without the option, binding may merely be
    // refused for a while.
    int on = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
}

// The XDG variable decides when it is usable, otherwise the standard folder below HOME.
// LocalAppData keeps the values set before the switch. With XDG_CACHE_HOME unset and HOME=/home/u,
// Cache gives /home/u/.cache. The folder may not exist yet.
Result<std::filesystem::path> known_folder(KnownFolder folder) {
    const char* variable = "XDG_DATA_HOME";
    std::filesystem::path below_home = ".local/share";
    switch (folder) {
    case KnownFolder::RoamingAppData:
        variable = "XDG_CONFIG_HOME";
        below_home = ".config";
        break;
    case KnownFolder::LocalAppData: break;
    case KnownFolder::Cache:
        variable = "XDG_CACHE_HOME";
        below_home = ".cache";
        break;
    }
    if (auto path = absolute_env_path(variable))
        return *path;
    if (auto home = absolute_env_path("HOME"))
        return *home / below_home;
    return fail("App data directories not supported");
}

std::filesystem::path default_steam_library() {
    auto home = absolute_env_path("HOME");
    if (!home)
        return {};
    return *home / ".local/share/Steam/steamapps/common";
}

std::optional<std::filesystem::path> home_folder() { return absolute_env_path("HOME"); }

std::optional<std::string> user_name() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when the system names no size; a fixed buffer is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with `found` still null means that the user id has no entry, as can happen in
    // containers. The name lies inside `buffer`, so it is copied into a string before the buffer
    // goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name || !*found->pw_name)
        return std::nullopt;
    return std::string(found->pw_name);
}

std::string os_description() {
    utsname names{};
    if (::uname(&names) != 0)
        return "Linux";
    return std::string(names.sysname) + " " + names.release + " " + names.machine;
}

// Returns the places where Steam may be, for native, Flatpak and snap installations, without
// checking that they exist. Some can be links to the same folder.
std::vector<FoundFolder> steam_roots() {
    auto home = absolute_env_path("HOME");
    if (!home)
        return {};
    std::vector<FoundFolder> roots;
    for (const char* below : {".steam/steam", ".local/share/Steam",
                              ".var/app/com.valvesoftware.Steam/.local/share/Steam",
                              "snap/steam/common/.local/share/Steam"}) {
        auto path = *home / below;
        roots.push_back({path, path_to_utf8(path)});
    }
    return roots;
}

std::vector<std::filesystem::path> ca_bundle_candidates() {
    return {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
            "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"};
}

// True when one of the pid files names a live process whose name starts with "steam". A missing
// file, or one without a positive number, only moves the search on to the next.
bool steam_is_running() {
    auto home = absolute_env_path("HOME");
    if (!home)
        return false;
    for (const char* below : {".steam/steam.pid", ".var/app/com.valvesoftware.Steam/.steam/steam.pid"}) {
        std::ifstream file(*home / below);
        long pid = 0;
        if (!(file >> pid) || pid <= 0)
            continue;
        // Steam leaves the file behind when it ends; a pid since taken by another program is no Steam.
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.starts_with("steam"))
            return true;
    }
    return false;
}

std::vector<std::filesystem::path> heroic_config_folders() {
    std::vector<std::filesystem::path> folders;
    if (auto config = known_folder(KnownFolder::RoamingAppData))
        folders.push_back(*config / "heroic");
    if (auto home = absolute_env_path("HOME"))
        folders.push_back(*home / ".var/app/com.heroicgameslauncher.hgl/config/heroic");
    return folders;
}

Result<std::filesystem::path> program_data_folder() {
    return fail("There is no program data folder on Linux");
}

// Linux has no registry, so lookups find nothing.
std::optional<std::string> registry_text(RegistryRoot, std::string_view, std::string_view) {
    return std::nullopt;
}

std::vector<std::string> registry_subkeys(RegistryRoot, std::string_view) { return {}; }

// Resolves links and `.` and `..` components, so different spellings of one existing path give the
// same text. Empty means that it could not be resolved, for example because nothing is there; two
// empty results therefore do not mean the same entry.
std::string path_identity(const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec)
        return {};
    return path_to_utf8(canonical);
}

// Follows links only at the last component and, unlike canonical(), does not need the final target
// to exist: for a dangling link it gives the path the link points to.
std::filesystem::path link_target(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    // A loop of links has to end somewhere; the OS gives up after 40 hops too.
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, ec)))
            return current;
        std::filesystem::path target = std::filesystem::read_symlink(current, ec);
        if (ec)
            return current;
        // A relative target counts from the folder that holds the link: /a/b pointing to ../c
        // becomes /a/../c.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current;
}

// Unset gives nullopt and set but empty gives an empty string; callers that treat both alike have
// to test for both. The value is copied, so it does not depend on later changes to the
// environment.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool attach_console() { return true; }

Result<std::filesystem::path> current_executable() {
    std::error_code ec;
    // The kernel keeps this link to the running program. If the file has been deleted or replaced
    // since the start, the link text ends in " (deleted)" and names no usable file.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::unexpected(Error::from_os(ec));
    return path;
}

bool is_root() { return ::geteuid() == 0; }

// rename() swaps the name in one step, so others see either the old file at `to` or the new one.
// It works only within one file system; across two it fails with EXDEV.
Result<void> move_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return os_failure();
    return {};
}

Result<void> move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // Some file systems (older NFS, FUSE) cannot refuse atomically.
    if (errno != EINVAL && errno != ENOSYS)
        return os_failure();
    // lstat rather than stat, so that a dangling link at `to` also counts as something in the way.
    struct stat target {};
    if (::lstat(to.c_str(), &target) == 0)
        return std::unexpected(Error::from_errno(EEXIST));
    if (::rename(from.c_str(), to.c_str()) != 0)
        return os_failure();
    return {};
}

Result<void> copy_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        return std::unexpected(Error::from_os(ec));
    return {};
}

// Removes a link itself, not what it points to, and fails on a folder.
Result<void> delete_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0)
        return os_failure();
    return {};
}

// A path that does not exist counts as success. Links inside the tree are removed without being
// followed.
Result<void> remove_all(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec)
        return std::unexpected(Error::from_os(ec));
    return {};
}

namespace {

// On success the descriptor is closed and `fd` holds nothing; after an earlier failure it still
// owns it and the caller's Fd closes it. Release comes before close() so that the destructor does
// not close the same number again, which another thread might have been given by then.
Result<void> write_and_close(Fd& fd, std::string_view bytes) {
    TRY(write_all(fd.get(), bytes));
    if (::fsync(fd.get()) != 0)
        return os_failure();
    // close() can report a delayed write error (NFS and the like); it counts.
    if (::close(fd.release()) != 0)
        return os_failure();
    return {};
}

} // namespace

// An existing file is emptied when it is opened, before the new bytes are written. To keep the old
// version until the new one is complete, write under another name and then use move_replace().
Result<void> write_file_durable(const std::filesystem::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return os_failure();
    return write_and_close(fd, bytes);
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    // O_EXCL with O_NOFOLLOW: never a file or link someone else put there first.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return os_failure();
    // Asked of the open file and before any byte is written, so the content does not reach a file
    // that others may read. The mask 077 covers group and others: mode 0600 leaves 0 and passes,
    // 0755 leaves 055 and the file is removed again.
    struct stat status{};
    if (::fstat(fd.get(), &status) != 0)
        return os_failure();
    // FAT, exFAT and some network mounts give every file the mount's mode, whatever was asked.
    if ((status.st_mode & 077) != 0 || status.st_uid != ::geteuid()) {
        ::unlink(path.c_str());
        return fail(fmt::format("the folder cannot hold a private file (its files get mode {:04o})",
                                status.st_mode & 07777));
    }
    return write_and_close(fd, bytes);
}

std::optional<std::filesystem::path> runtime_folder() { return absolute_env_path("XDG_RUNTIME_DIR"); }

namespace {

// A snap sees only the non-hidden part of the home. A Flatpak started through its desktop entry
// with file forwarding gets the file through the document portal, wherever it is.
bool starts_a_sandbox(std::string_view command) {
    // A plain search in the text, so it serves for a resolved path, the start of a script and an
    // Exec line alike. "snap run x" counts; a flatpak command counts only without
    // --file-forwarding.
    if (command.find("/snap/") != std::string_view::npos || command.find("snap run") != std::string_view::npos)
        return true;
    return command.find("flatpak") != std::string_view::npos &&
           command.find("--file-forwarding") == std::string_view::npos;
}

// One read of at most `limit` bytes. A file that is missing or cannot be read gives an empty text,
// the same as an empty file.
std::string file_head(const std::filesystem::path& path, std::size_t limit) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return {};
    std::string text(limit, '\0');
    const ssize_t n = ::read(fd.get(), text.data(), limit);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

// Gives the folders in order of precedence: the user's own first, then those of the list variable,
// or of `list_default` when that is unset or empty. Entries that are not absolute are skipped:
// "/a::b:/c" gives /a and /c.
std::vector<std::filesystem::path> xdg_dirs(const char* home_name, const char* below_home,
                                            const char* list_name, const char* list_default) {
    std::vector<std::filesystem::path> dirs;
    if (auto own = absolute_env_path(home_name))
        dirs.push_back(*own);
    else if (auto home = absolute_env_path("HOME"))
        dirs.push_back(*home / below_home);
    const auto list = env(list_name);
    std::string_view rest = list && !list->empty() ? std::string_view(*list) : std::string_view(list_default);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/')
            dirs.emplace_back(std::string(entry));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return dirs;
}

// The value of `key` in the `[section]` of a desktop-style file.
std::optional<std::string> ini_value(std::string_view text, std::string_view section, std::string_view key) {
    // The first match in the section wins, and an empty value is returned as an empty string. Keys
    // are compared exactly, with no spaces allowed before the '='.
    bool inside = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Comparing the length as well makes the match exact: "[Desktop Entry]" has 15 characters,
        // 13 for the name and 2 for the brackets. Any other section header turns `inside` off
        // again, so an Exec in a later action section is not taken.
        if (line.starts_with('['))
            inside = line.size() == section.size() + 2 && line.substr(1, section.size()) == section;
        else if (inside && line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return std::string(line.substr(key.size() + 1));
    }
    return std::nullopt;
}

// Looks through the configuration folders before the data folders, and the first list with a
// handler for http decides. A value may name several entries; of "a.desktop;b.desktop;" only
// "a.desktop" is used, without checking that it is installed.
std::optional<std::string> default_browser_entry(const std::vector<std::filesystem::path>& data_dirs) {
    std::vector<std::filesystem::path> lists;
    for (const auto& dir : xdg_dirs("XDG_CONFIG_HOME", ".config", "XDG_CONFIG_DIRS", "/etc/xdg"))
        lists.push_back(dir / "mimeapps.list");
    for (const auto& dir : data_dirs)
        lists.push_back(dir / "applications" / "mimeapps.list");
    for (const auto& list : lists) {
        auto handlers = ini_value(file_head(list, 1 << 16), "Default Applications", "x-scheme-handler/http");
        if (!handlers || handlers->empty())
            continue;
        const auto semicolon = handlers->find(';');
        return handlers->substr(0, semicolon);
    }
    return std::nullopt;
}

} // namespace

// With a `chromium` path only that program is judged; without one, the desktop entry of the user's
// default browser is. When nothing can be found out, the answer is false.
bool browser_sandboxed(const std::optional<std::filesystem::path>& chromium) {
    if (chromium) {
        std::error_code ec;
        // Resolving links first shows where the program really lies, as the name found on PATH is
        // often only a link.
        const auto real = std::filesystem::canonical(*chromium, ec);
        if (!ec && starts_a_sandbox(real.native()))
            return true;
        // Some distributions install a script of that name that only starts the snap.
        const std::string head = file_head(*chromium, 4096);
        // Only scripts are searched, since the bytes of a binary could hold these words without
        // meaning anything.
        return head.starts_with("#!") && starts_a_sandbox(head);
    }
    const auto data_dirs = xdg_dirs("XDG_DATA_HOME", ".local/share", "XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    const auto entry = default_browser_entry(data_dirs);
    // The name has to be a plain file name; one with a slash could lead out of the applications
    // folders.
    if (!entry || entry->find('/') != std::string::npos)
        return false;
    // The folders are in order of precedence, so the first one that has the entry decides, and a
    // user's own copy hides the system's. If that copy has no Exec line, the search ends there
    // instead of going on to a hidden one.
    for (const auto& dir : data_dirs) {
        const auto desktop = dir / "applications" / *entry;
        const std::string text = file_head(desktop, 1 << 16);
        if (text.empty())
            continue;
        if (auto exec = ini_value(text, "Desktop Entry", "Exec"))
            return starts_a_sandbox(*exec);
        return false;
    }
    return false;
}

Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return os_failure();
    for (;;) {
        // The whole text is offered in a single write, which O_APPEND puts at the current end of
        // the file, so that lines from several processes do not overwrite each other. write_all()
        // is used only for what remains after a short write.
        ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return os_failure();
        // A short append (full disk, size limit) would leave half a line: finish it rather than
        // let the next line start inside it.
        if (static_cast<size_t>(written) < bytes.size())
            return write_all(fd.get(), bytes.substr(static_cast<size_t>(written)));
        return {};
    }
}

Result<void> make_executable(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return os_failure();
    // Executable by whoever may read it, like chmod +x under the usual umask.
    mode_t mode = info.st_mode & 07777;
    // Shifting each read bit by two puts it on the execute bit of the same class: 0644 gains 0111
    // and becomes 0755, 0600 becomes 0700.
    mode |= (mode & 0444) >> 2;
    if (::chmod(path.c_str(), mode) != 0)
        return os_failure();
    return {};
}

Result<std::unique_ptr<LogFile>> open_log_file(const std::filesystem::path& path, LogStart start) {
    // O_APPEND: a second running instance writes into the same file after our lines, not over them.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    // Empties the file once, at opening. Another instance that still has it open goes on writing
    // at the new end, because its descriptor appends too.
    if (start == LogStart::Truncate)
        flags |= O_TRUNC;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0)
        return os_failure();
    return std::make_unique<LinuxLogFile>(fd);
}

// There are three outcomes: a lock object, a null pointer without an error when someone else holds
// the lock, and an error when it could not be tried. Callers must therefore test the pointer as
// well. The file itself stays behind afterwards; its existence says nothing about the lock.
Result<std::unique_ptr<FileLock>> try_lock_file(const std::filesystem::path& path) {
    // flock belongs to the open file, so the kernel drops it when the process dies however it
    // dies; O_CLOEXEC keeps a started browser from holding it on.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return os_failure();
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return nullptr;
        return os_failure();
    }
    return std::make_unique<LinuxFileLock>(fd.release());
}

namespace {

// Writes from the start of the file onwards; finish() must be the last call, since it cuts, syncs
// and closes. An object destroyed without it only closes the descriptor, so old content beyond the
// new bytes would remain and late write errors go unnoticed.
class LinuxWritableFile final : public WritableFile {
public:
    explicit LinuxWritableFile(int fd) : m_fd(fd) {}

    Result<void> write(std::string_view bytes) override {
        TRY(write_all(m_fd.get(), bytes));
        // Counts only writes that succeeded in full. As writing starts at offset 0, the sum is the
        // length finish() cuts the file to.
        m_written += bytes.size();
        return {};
    }

    // Copies the mode bits only, not owner or times. The mask drops the file type, which st_mode
    // holds as well. fchmod() is not subject to the umask, so the bits arrive as they are in
    // `like`.
    Result<void> copy_permissions(const std::filesystem::path& like) override {
        struct stat info {};
        if (::stat(like.c_str(), &info) != 0)
            return os_failure();
        if (::fchmod(m_fd.get(), info.st_mode & 07777) != 0)
            return os_failure();
        return {};
    }

    // When 60 bytes were written over a file of 100, the last 40 old ones are cut off here.
    // Syncing comes after the cut, so that the new length reaches the disk as well.
    Result<void> finish(Sync sync) override {
        // A file rewritten in place may have been longer.
        if (::ftruncate(m_fd.get(), static_cast<off_t>(m_written)) != 0)
            return os_failure();
        if (sync == Sync::ToDisk && ::fsync(m_fd.get()) != 0)
            return os_failure();
        // close() can report a delayed write error (NFS and the like); it counts.
        if (::close(m_fd.release()) != 0)
            return os_failure();
        return {};
    }

private:
    Fd m_fd;
    std::uint64_t m_written = 0;
};

// O_NONBLOCK: opening a pipe without a writer would wait for one; opening a device is refused
// before it happens, and this only covers one swapped in since.
[[nodiscard]] Result<int> open_regular(const std::filesystem::path& path, int flags) {
    // O_NOFOLLOW makes the open fail when the last component is a link, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    Fd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return os_failure();
    // Asks the open descriptor and not the path, so the answer is about the very file that will be
    // used, even if the name has been given to another since.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return os_failure();
    if (!S_ISREG(info.st_mode))
        return std::unexpected(Error("not a regular file"));
    // O_NONBLOCK was wanted for the open only. It is taken off while the other status flags are
    // kept, so the caller gets an ordinary descriptor, which it then owns.
    int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return os_failure();
    return fd.release();
}

// Everything is asked of the open descriptor, so the answers stay about the same file even after
// it has been renamed or deleted.
class LinuxSharedReadFile final : public SharedReadFile {
public:
    explicit LinuxSharedReadFile(int fd) : m_fd(fd) {}

    Result<std::uint64_t> size() override {
        struct stat info {};
        if (::fstat(m_fd.get(), &info) != 0)
            return os_failure();
        return static_cast<std::uint64_t>(info.st_size);
    }

    Result<std::chrono::system_clock::time_point> modified() override {
        struct stat info {};
        if (::fstat(m_fd.get(), &info) != 0)
            return os_failure();
        auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) +
                           std::chrono::nanoseconds(info.st_mtim.tv_nsec);
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
    }

    // Device and inode number together name one file on this system; hard links to it give the
    // same text. The number can be given to a new file after the old one is gone, so compare it
    // while the file is still open.
    Result<std::string> identity() override {
        struct stat info {};
        if (::fstat(m_fd.get(), &info) != 0)
            return os_failure();
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    }

    // pread() takes the offset as an argument and leaves the file position alone, so calls need no
    // order. It may return fewer bytes than asked for; 0 for a non-empty buffer means the end of
    // the file.
    Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) override {
        for (;;) {
            ssize_t got = ::pread(m_fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return os_failure();
            return static_cast<std::size_t>(got);
        }
    }

private:
    Fd m_fd;
};

} // namespace

Result<std::unique_ptr<SharedReadFile>> open_shared_read(const std::filesystem::path& path) {
    int fd = TRY(open_regular(path, O_RDONLY));
    return std::make_unique<LinuxSharedReadFile>(fd);
}

// Describes the entry itself, so a link is reported as a link. Nothing at `path`, or a file where
// a parent folder should be, is a success with the default EntryFacts; an error means that it
// could not be found out.
Result<EntryFacts> entry_facts(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return EntryFacts{};
        return os_failure();
    }
    EntryFacts facts;
    facts.links = static_cast<std::uint64_t>(info.st_nlink);
    // Looks only at the owner's write bit. It does not say whether this process may write, which
    // also depends on who runs it and on the mount.
    facts.read_only = (info.st_mode & S_IWUSR) == 0;
    if (S_ISREG(info.st_mode))
        facts.kind = EntryKind::File;
    else if (S_ISDIR(info.st_mode))
        facts.kind = EntryKind::Folder;
    else if (S_ISLNK(info.st_mode))
        facts.kind = EntryKind::Link;
    else if (S_ISFIFO(info.st_mode))
        facts.kind = EntryKind::Pipe;
    else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        facts.kind = EntryKind::Device;
    else
        facts.kind = EntryKind::Other;
    return facts;
}

// Fails with EEXIST when anything bears the name, even a dangling link, so an existing entry is
// not touched. The umask reduces the mode 0666 as usual.
Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return os_failure();
    return std::make_unique<LinuxWritableFile>(fd);
}

// Opened without truncation, so the old content is there until it is overwritten, and finish()
// removes the rest. As the file stays the same one, its permissions and hard links remain.
Result<std::unique_ptr<WritableFile>> open_in_place(const std::filesystem::path& path) {
    int fd = TRY(open_regular(path, O_WRONLY));
    return std::make_unique<LinuxWritableFile>(fd);
}

Result<std::unique_ptr<Process>> start_process(const std::filesystem::path& program,
                                               const std::vector<std::string>& args) {
    auto spawned = TRY(spawn(program, args));
    return std::make_unique<LinuxProcess>(spawned.pid);
}

// Success means only that the program was started; how it ends is not reported. The background
// thread is there just to collect it.
Result<void> start_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
    auto spawned = TRY(spawn(program, args));
    reap_in_background(spawned.pid);
    return {};
}

Result<void> start_detached_in(const std::filesystem::path& program,
                               const std::vector<std::string>& args,
                               const std::filesystem::path& working_dir) {
    auto spawned = TRY(spawn(program, args, {.working_dir = working_dir.c_str()}));
    reap_in_background(spawned.pid);
    return {};
}

Result<void> open_url(const std::string& url) {
    auto program = TRY(xdg_open());
    return start_detached(program, {"xdg-open", url});
}

// The path is not needed here: the URL alone goes to xdg-open.
Result<void> open_local_page(const std::filesystem::path&, const std::string& url) { return open_url(url); }

// Whatever fails, from the search for xdg-open to the start itself, is reported as StartFailed. A
// folder that xdg-open cannot show goes unnoticed, since its exit status is not awaited.
std::expected<void, FileManagerError> open_in_file_manager(const std::filesystem::path& directory) {
    auto start_failed = [](Error error) {
        return std::unexpected(FileManagerError{FileManagerError::Kind::StartFailed, std::move(error)});
    };
    auto program = xdg_open();
    if (!program)
        return start_failed(program.error());
    // An absolute path can never be taken for one of xdg-open's options.
    std::error_code ec;
    auto target = std::filesystem::absolute(directory, ec);
    if (ec)
        return start_failed(Error::from_os(ec));
    auto started = start_detached(*program, {"xdg-open", path_to_utf8(target)});
    if (!started)
        return start_failed(started.error());
    return {};
}

// Keeps the order of the names, so earlier ones come first. Several names may lead to one
// installed browser, and it is then listed more than once.
std::vector<std::filesystem::path> chromium_candidates() {
    static constexpr std::string_view kNames[] = {
        "chromium",       "chromium-browser", "google-chrome",
        "google-chrome-stable", "microsoft-edge",  "brave-browser",
    };
    std::vector<std::filesystem::path> found;
    for (auto name : kNames) {
        if (auto path = find_on_path(name))
            found.push_back(*path);
    }
    return found;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    // A name with a slash would not be searched for but joined below each folder, so it is
    // refused.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    auto path = env("PATH");
    if (!path)
        return std::nullopt;
    std::string_view rest = *path;
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // By tradition an empty entry in PATH means the current folder. It is skipped, so that a
        // program does not get picked up from wherever we happen to run.
        if (dir.empty())
            continue;
        auto candidate = std::filesystem::path(dir) / name;
        struct stat info {};
        // Folders normally have execute permission too, so the regular file test is needed beside
        // access(). stat() follows links, so a link to a program is accepted, and its own path is
        // what is returned.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// No value means that the question was not answered: zenity is missing, could not start, found no
// display or ended unexpectedly. The caller must not read this as "No".
std::optional<Answer> native_message_box(const MessageBoxSpec& spec) {
    auto zenity = find_zenity();
    if (!zenity)
        return std::nullopt;
    auto run = run_zenity(*zenity, message_box_arguments(spec), false);
    if (!run || run->no_display)
        return std::nullopt;
    const int status = run->status;
    bool yes_no = spec.buttons == Buttons::YesNo;
    if (status == 0)
        return yes_no ? Answer::Yes : Answer::Ok;
    // zenity gives 1 both for the second button and for a closed window. On a yes/no box that is a
    // No; a box with only OK has merely been dismissed, which counts as Ok. Other values, such as
    // 137 for a killed zenity, give no answer.
    if (status == 1)
        return yes_no ? Answer::No : Answer::Ok;
    return std::nullopt;
}

ChooserResult native_folder_chooser(std::string_view title, std::string_view default_path) {
    auto zenity = find_zenity();
    if (!zenity)
        return {ChooserOutcome::Unavailable, {}};
    std::vector<std::string> args{"zenity", "--file-selection", "--directory",
                                  "--title=" + without_nul(title)};
    if (!default_path.empty()) {
        // The trailing slash opens the chooser inside the folder instead of selecting it.
        std::string start = without_nul(default_path);
        if (!start.ends_with('/'))
            start += '/';
        args.push_back("--filename=" + start);
    }
    auto run = run_zenity(*zenity, args, true);
    if (!run || run->no_display)
        return {ChooserOutcome::Unavailable, {}};
    std::string& output = run->output;
    const int status = run->status;
    // Status 1 is the user's own cancel; other failures below mean that the chooser did not work,
    // so the caller can tell a decision from a defect.
    if (status == 1)
        return {ChooserOutcome::Cancelled, {}};
    if (status != 0)
        return {ChooserOutcome::Unavailable, {}};
    // Takes off just the newline zenity adds after the path. A folder name may itself end in one,
    // so no more than that is removed.
    if (output.ends_with('\n'))
        output.pop_back();
    if (output.empty())
        return {ChooserOutcome::Cancelled, {}};
    return {ChooserOutcome::Chosen, output};
}

// Ends the process at once, without running destructors or atexit handlers and without flushing
// stdio buffers. The kernel still closes the descriptors, which releases the file locks.
void exit_now(int status) { ::_exit(status); }

} // namespace vorlen::platform
