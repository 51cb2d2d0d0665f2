// The platform layer on Windows: known folders, CreateProcessW, the shell and the common dialogs.
// Text is UTF-8 everywhere in the program and UTF-16 at every Win32 call.
#include "utils/platform/platform.h"

#include "utils/paths.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <sddl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

namespace vorlen::platform {

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kReplacementCharacter = 0xFFFD;

// Both directions replace what cannot be converted with U+FFFD (no MB_ERR_INVALID_CHARS,
// no WC_ERR_INVALID_CHARS), so bad input never makes a text disappear.
std::wstring widen(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string utf8(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

// A NUL would end the text early at the Win32 call; show that something was there.
std::wstring widen_without_nul(std::string_view text) {
    std::wstring wide = widen(text);
    for (wchar_t& c : wide) {
        if (c == L'\0')
            c = kReplacementCharacter;
    }
    return wide;
}

std::string trim_trailing_space(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// FormatMessageW in English when the system has it, else in the user's language.
std::string system_message(DWORD code) {
    constexpr DWORD kFlags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD languages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 0};
    for (DWORD language : languages) {
        wchar_t* buffer = nullptr;
        const DWORD length = ::FormatMessageW(kFlags, nullptr, code, language,
                                              reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length == 0)
            continue;
        std::string text = trim_trailing_space(narrow(std::wstring_view(buffer, length)));
        ::LocalFree(buffer);
        if (!text.empty())
            return text;
    }
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "Error 0x%08lX", static_cast<unsigned long>(code));
    return fallback;
}

Error os_error(DWORD code) { return Error(system_message(code)); }
std::unexpected<Error> last_error() { return std::unexpected(os_error(::GetLastError())); }

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : m_handle(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            m_handle = other.release();
        }
        return *this;
    }

    bool valid() const { return m_handle && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    HANDLE release() { return std::exchange(m_handle, nullptr); }
    void reset() {
        if (valid())
            ::CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

// A COM interface pointer released once.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (m_ptr)
            m_ptr->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* operator->() const { return m_ptr; }
    T* get() const { return m_ptr; }
    T** put() { return &m_ptr; }
    void** put_void() { return reinterpret_cast<void**>(&m_ptr); }

private:
    T* m_ptr = nullptr;
};

// COM for the calling thread, undone only when this call set it up.
class ComScope {
public:
    ComScope() : m_result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(m_result))
            ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    HRESULT result() const { return m_result; }

private:
    HRESULT m_result;
};

// A Win32 call that fills a caller's buffer and tells how much it needed: retried with a
// larger buffer until the text fits.
template <class Fill>
std::optional<std::wstring> grow_until_fits(Fill fill) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (!got)
            return std::nullopt;
        if (got < buffer.size()) {
            buffer.resize(got);
            return buffer;
        }
        // 32767 characters is the longest path or variable Windows has.
        if (buffer.size() > 65536)
            return std::nullopt;
        buffer.resize(std::max<size_t>(buffer.size() * 2, got + 1));
    }
}

std::optional<std::wstring> wide_env(const wchar_t* name) {
    std::wstring buffer(256, L'\0');
    for (;;) {
        // An empty value also returns 0; only the error code tells it from a missing variable.
        ::SetLastError(ERROR_SUCCESS);
        const DWORD got = ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (got == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::wstring();
        }
        if (got < buffer.size()) {
            buffer.resize(got);
            return buffer;
        }
        buffer.resize(got);
    }
}

// The rules of CommandLineToArgvW (and of the C runtime's parser): backslashes are literal
// unless a quote follows them, so those are doubled, a quote is escaped, and an argument with a
// blank, a tab or a quote, or an empty one, is wrapped in quotes.
void append_quoted_argument(std::wstring& line, std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // The closing quote follows: the backslashes before it must stay backslashes.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The program name is parsed by simpler rules: everything up to the next quote when it starts
// with one, else up to the first blank; backslashes are never escapes there.
[[nodiscard]] Result<std::wstring> command_line(const std::vector<std::string>& args) {
    std::wstring line;
    for (size_t i = 0; i < args.size(); ++i) {
        std::wstring arg = widen(args[i]);
        if (arg.find(L'\0') != std::wstring::npos)
            return fail("An argument of the command line contains a NUL character");
        if (i > 0) {
            line += L' ';
            append_quoted_argument(line, arg);
            continue;
        }
        if (arg.find(L'"') != std::wstring::npos)
            return fail("The program name contains a quote");
        line += L'"';
        line += arg;
        line += L'"';
    }
    return line;
}

// The standard handles, duplicated as inheritable, are all the child may inherit: without the
// explicit list every inheritable handle of this process (the server's socket among them) would
// live on in a file manager or browser that outlives us.
class InheritedHandles {
public:
    InheritedHandles() {
        const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (size_t i = 0; i < 3; ++i) {
            HANDLE original = ::GetStdHandle(kinds[i]);
            HANDLE copy = nullptr;
            if (original && original != INVALID_HANDLE_VALUE &&
                ::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &copy, 0,
                                  TRUE, DUPLICATE_SAME_ACCESS)) {
                m_std[i] = Handle(copy);
                m_list.push_back(copy);
            }
        }
    }

    HANDLE std_handle(size_t index) const { return m_std[index].get(); }
    std::vector<HANDLE>& list() { return m_list; }

private:
    Handle m_std[3];
    std::vector<HANDLE> m_list;
};

class AttributeList {
public:
    ~AttributeList() {
        if (m_initialised)
            ::DeleteProcThreadAttributeList(list());
    }

    [[nodiscard]] Result<void> init_with_handles(std::vector<HANDLE>& handles) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size);
        if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size))
            return last_error();
        m_initialised = true;
        if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                         handles.size() * sizeof(HANDLE), nullptr, nullptr))
            return last_error();
        return {};
    }

    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
    }

private:
    std::vector<unsigned char> m_storage;
    bool m_initialised = false;
};

// A started process: its handle, the thread handle already closed.
[[nodiscard]] Result<Handle> create_process(const fs::path& program,
                                            const std::vector<std::string>& args,
                                            const fs::path* working_dir = nullptr) {
    std::wstring line = TRY(command_line(args));

    InheritedHandles inherited;
    AttributeList attributes;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    DWORD flags = 0;
    BOOL inherit = FALSE;
    if (!inherited.list().empty()) {
        TRY(attributes.init_with_handles(inherited.list()));
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = attributes.list();
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = inherited.std_handle(0);
        startup.StartupInfo.hStdOutput = inherited.std_handle(1);
        startup.StartupInfo.hStdError = inherited.std_handle(2);
        flags |= EXTENDED_STARTUPINFO_PRESENT;
        inherit = TRUE;
    }

    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr,
                          working_dir ? working_dir->c_str() : nullptr, &startup.StartupInfo, &info))
        return last_error();
    ::CloseHandle(info.hThread);
    return Handle(info.hProcess);
}

class WindowsProcess final : public Process {
public:
    explicit WindowsProcess(Handle handle) : m_handle(std::move(handle)) {}

    // The handle stays open until the object goes, so kill() can never reach another process
    // that got the same id.
    int wait() override {
        ::WaitForSingleObject(m_handle.get(), INFINITE);
        DWORD status = 0;
        if (!::GetExitCodeProcess(m_handle.get(), &status))
            return -1;
        return static_cast<int>(status);
    }

    void kill() override {
        if (::WaitForSingleObject(m_handle.get(), 0) == WAIT_TIMEOUT)
            ::TerminateProcess(m_handle.get(), 1);
    }

private:
    Handle m_handle;
};

// Opened for GENERIC_WRITE, so each write goes to the end of the file as it is then: a second
// instance that truncated the file and wrote its own lines is appended to, not written over.
[[nodiscard]] Result<void> write_at_end(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        OVERLAPPED at_end{};
        at_end.Offset = 0xFFFFFFFF;
        at_end.OffsetHigh = 0xFFFFFFFF;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, &at_end))
            return last_error();
        bytes.remove_prefix(written);
    }
    return {};
}

[[nodiscard]] Result<void> write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr))
            return last_error();
        if (written == 0)
            return std::unexpected(os_error(ERROR_DISK_FULL));
        bytes.remove_prefix(written);
    }
    return {};
}

class WindowsFileLock final : public FileLock {
public:
    explicit WindowsFileLock(Handle file) : m_file(std::move(file)) {}

private:
    Handle m_file;
};

class WindowsLogFile final : public LogFile {
public:
    explicit WindowsLogFile(Handle file) : m_file(std::move(file)) {}
    void write(std::string_view line) override { (void)write_at_end(m_file.get(), line); }

private:
    Handle m_file;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_file(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// ShellExecuteW leaves the last error unset for some of its own codes.
DWORD shell_execute_error(INT_PTR code) {
    switch (code) {
    case 0: return ERROR_OUTOFMEMORY;
    case SE_ERR_NOASSOC:
    case SE_ERR_ASSOCINCOMPLETE: return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
    case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
    case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
    default: return static_cast<DWORD>(code);
    }
}

} // namespace

Os os() { return Os::Windows; }

std::string_view os_name() { return "windows"; }

// SO_REUSEADDR on Windows would let another process take over a listening port.
void make_listening_socket_exclusive(std::intptr_t socket) {
    BOOL on = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof(on));
}

// std::error_code::message() gives the ANSI code page's text in the user's language.
std::string error_text(std::error_code code) {
    if (code.category() == std::system_category())
        return system_message(static_cast<DWORD>(code.value()));
    return code.message();
}

namespace {

std::optional<fs::path> shell_known_folder(const KNOWNFOLDERID& id) {
    wchar_t* raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
    fs::path path;
    if (SUCCEEDED(result) && raw)
        path = raw;
    // Freed whether the call succeeded or not.
    ::CoTaskMemFree(raw);
    if (FAILED(result) || path.empty())
        return std::nullopt;
    return path;
}

} // namespace

Result<fs::path> known_folder(KnownFolder folder) {
    const KNOWNFOLDERID& id =
        folder == KnownFolder::RoamingAppData ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData;
    auto path = shell_known_folder(id);
    if (!path)
        return fail("App data directories not supported");
    return *path;
}

fs::path default_steam_library() { return LR"(C:\Program Files (x86)\Steam\steamapps\common)"; }

std::optional<fs::path> home_folder() { return shell_known_folder(FOLDERID_Profile); }

std::optional<std::string> user_name() {
    wchar_t name[257] = {};
    DWORD size = 257;
    if (!::GetUserNameW(name, &size) || !name[0])
        return std::nullopt;
    return narrow(name);
}

// GetVersionExW reports the version the manifest asks for, not the real one; ntdll's does not.
std::string os_description() {
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto get_version = ntdll ? reinterpret_cast<RtlGetVersion>(
                                   reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                             : nullptr;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!get_version || get_version(&info) != 0)
        return "Windows";
    return "Windows " + std::to_string(info.dwMajorVersion) + "." +
           std::to_string(info.dwMinorVersion) + " build " + std::to_string(info.dwBuildNumber);
}

namespace {

class RegistryKey {
public:
    RegistryKey(RegistryRoot root, std::string_view key) {
        HKEY hive = root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        if (::RegOpenKeyExW(hive, widen(key).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &m_key) !=
            ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~RegistryKey() {
        if (m_key)
            ::RegCloseKey(m_key);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

std::optional<fs::path> absolute_registry_path(RegistryRoot root, std::string_view key,
                                               std::string_view value) {
    auto text = registry_text(root, key, value);
    if (!text || text->empty())
        return std::nullopt;
    // Steam writes SteamPath with forward slashes ("c:/games/steam").
    fs::path path = path_from_utf8(*text);
    path.make_preferred();
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

} // namespace

std::vector<std::filesystem::path> ca_bundle_candidates() { return {}; }

bool steam_is_running() { return false; }

std::vector<FoundFolder> steam_roots() {
    std::vector<FoundFolder> roots;
    if (auto path = absolute_registry_path(RegistryRoot::CurrentUser, R"(Software\Valve\Steam)", "SteamPath"))
        roots.push_back({*path, R"(HKEY_CURRENT_USER\Software\Valve\Steam\SteamPath)"});
    if (auto path = absolute_registry_path(RegistryRoot::LocalMachine,
                                           R"(SOFTWARE\WOW6432Node\Valve\Steam)", "InstallPath"))
        roots.push_back({*path, R"(HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Valve\Steam\InstallPath)"});
    roots.push_back({fs::path(LR"(C:\Program Files (x86)\Steam)"), R"(C:\Program Files (x86)\Steam)"});
    return roots;
}

std::vector<fs::path> heroic_config_folders() { return {}; }

Result<fs::path> program_data_folder() {
    auto path = shell_known_folder(FOLDERID_ProgramData);
    if (!path)
        return fail("The program data folder is not known");
    return *path;
}

std::optional<std::string> registry_text(RegistryRoot root, std::string_view key, std::string_view value) {
    RegistryKey opened(root, key);
    if (!opened.get())
        return std::nullopt;
    const std::wstring name = widen(value);
    DWORD type = 0;
    DWORD bytes = 0;
    if (::RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // The stored text may or may not end in NULs.
    text.resize(size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return narrow(text);
}

std::vector<std::string> registry_subkeys(RegistryRoot root, std::string_view key) {
    RegistryKey opened(root, key);
    std::vector<std::string> names;
    if (!opened.get())
        return names;
    // Key names are at most 255 characters.
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = 256;
        const LSTATUS status =
            ::RegEnumKeyExW(opened.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            break;
        names.push_back(narrow(std::wstring_view(name, length)));
    }
    return names;
}

namespace {

// The path of an existing file or folder with every link on the way resolved (\\?\C:\...).
std::optional<std::wstring> final_path(const fs::path& path) {
    Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        return std::nullopt;
    auto found = grow_until_fits([&](wchar_t* buffer, DWORD size) {
        return ::GetFinalPathNameByHandleW(file.get(), buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    if (!found || found->size() > INT_MAX)
        return std::nullopt;
    return found;
}

// File names compare without case, by the invariant upper-case table as NTFS does.
std::wstring upper_case(const std::wstring& text) {
    std::wstring upper(text.size(), L'\0');
    const int length = static_cast<int>(text.size());
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), length, upper.data(), length,
                        nullptr, nullptr, 0) != length)
        return text;
    return upper;
}

} // namespace

std::string path_identity(const fs::path& path) {
    auto found = final_path(path);
    return found ? narrow(upper_case(*found)) : std::string();
}

// Wine shows a linked file as a plain one (only linked folders are reparse points there), so a
// link is told by where it ends: anywhere but in its own folder under its own name.
fs::path link_target(const fs::path& path) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(L".");
    const auto file = final_path(path);
    const auto parent = final_path(folder);
    if (!file || !parent || path.filename().empty())
        return path;
    if (upper_case((fs::path(*parent) / path.filename()).native()) == upper_case(*file))
        return path;
    std::wstring_view target = *file;
    constexpr std::wstring_view kVerbatim = L"\\\\?\\", kVerbatimShare = L"\\\\?\\UNC\\";
    if (target.starts_with(kVerbatimShare))
        return fs::path(L"\\\\" + std::wstring(target.substr(kVerbatimShare.size())));
    if (target.starts_with(kVerbatim))
        target.remove_prefix(kVerbatim.size());
    return fs::path(std::wstring(target));
}

std::optional<std::string> env(const char* name) {
    auto value = wide_env(widen(name).c_str());
    if (!value)
        return std::nullopt;
    return narrow(*value);
}

std::vector<std::string> arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

bool attach_console() {
    // Handles the starter gave (pipes, files) are kept; only a program with none takes the console.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE)
        return true;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return false;
    (void)std::freopen("CONOUT$", "w", stdout);
    (void)std::freopen("CONOUT$", "w", stderr);
    return true;
}

Result<fs::path> current_executable() {
    auto path = grow_until_fits([](wchar_t* buffer, DWORD size) {
        return ::GetModuleFileNameW(nullptr, buffer, size);
    });
    if (!path)
        return last_error();
    return fs::path(*path);
}

// Chromium on Windows keeps its sandbox when elevated, and the sandbox switch is what this
// answers for, so an elevated token does not count.
bool is_root() { return false; }

Result<void> move_replace(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return last_error();
    return {};
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists, for folders too.
Result<void> move_no_replace(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), 0))
        return last_error();
    return {};
}

Result<void> copy_replace(const fs::path& from, const fs::path& to) {
    if (!::CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0))
        return last_error();
    return {};
}

Result<void> delete_file(const fs::path& path) {
    if (!::DeleteFileW(path.c_str()))
        return last_error();
    return {};
}

// Each folder is listed once, its entries removed, then the folder itself. libstdc++'s
// std::filesystem::remove_all looks at a folder again once it has removed its entries, and
// descends again while the folder still lists one; a file whose deletion Windows accepted but
// left pending (held open with FILE_SHARE_DELETE; under wine, any file the Linux side refused to
// unlink) stays listed, and it never ended. Here the folder's own removal then fails.
Result<void> remove_all(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {};
        return std::unexpected(os_error(error));
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return delete_file(path);
    // A junction or folder link is removed as the link: following it could empty a folder
    // outside the game.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::error_code ec;
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        if (ec)
            return std::unexpected(Error::from_os(ec));
        for (const fs::path& entry : entries)
            TRY(platform::remove_all(entry));
    }
    if (!::RemoveDirectoryW(path.c_str()))
        return last_error();
    return {};
}

namespace {

Result<void> write_and_close(Handle& file, std::string_view bytes) {
    TRY(write_all(file.get(), bytes));
    if (!::FlushFileBuffers(file.get()))
        return last_error();
    if (!::CloseHandle(file.release()))
        return last_error();
    return {};
}

} // namespace

Result<void> write_file_durable(const fs::path& path, std::string_view bytes) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return last_error();
    return write_and_close(file, bytes);
}

namespace {

// "D:P(A;;FA;;;<the user's SID>)": full access for the running user alone, nothing inherited.
[[nodiscard]] Result<std::wstring> owner_only_sddl() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return last_error();
    Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return last_error();
    LPWSTR sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
        return last_error();
    std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    return sddl;
}

} // namespace

Result<void> write_private_file(const fs::path& path, std::string_view bytes) {
    const std::wstring sddl = TRY(owner_only_sddl());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                 nullptr))
        return last_error();
    SECURITY_ATTRIBUTES attributes{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                   .lpSecurityDescriptor = descriptor,
                                   .bInheritHandle = FALSE};
    // Born with the ACL, and never through a link someone else put in its place.
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const DWORD created = ::GetLastError();
    ::LocalFree(descriptor);
    if (!file.valid())
        return std::unexpected(os_error(created));
    return write_and_close(file, bytes);
}

std::optional<fs::path> runtime_folder() {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec || temp.empty())
        return std::nullopt;
    return temp;
}

bool browser_sandboxed(const std::optional<fs::path>&) { return false; }

Result<void> append_to_file(const fs::path& path, std::string_view bytes) {
    // Append-only access: every write lands at the end, whoever else appends at the same time.
    Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return last_error();
    return write_all(file.get(), bytes);
}

Result<void> make_executable(const fs::path&) { return {}; }

Result<std::unique_ptr<LogFile>> open_log_file(const fs::path& path, LogStart start) {
    const DWORD disposition = start == LogStart::Truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return last_error();
    return std::make_unique<WindowsLogFile>(std::move(file));
}

Result<std::unique_ptr<FileLock>> try_lock_file(const fs::path& path) {
    // The lock belongs to the handle, which Windows closes when the process ends however it ends;
    // a handle made without security attributes is not inherited by child processes.
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return last_error();
    OVERLAPPED whole{};
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &whole)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION)
            return nullptr;
        return last_error();
    }
    return std::make_unique<WindowsFileLock>(std::move(file));
}

namespace {

class WindowsWritableFile final : public WritableFile {
public:
    explicit WindowsWritableFile(Handle file) : m_file(std::move(file)) {}

    Result<void> write(std::string_view bytes) override { return write_all(m_file.get(), bytes); }

    Result<void> copy_permissions(const fs::path&) override { return {}; }

    Result<void> finish(Sync sync) override {
        // A file rewritten in place may have been longer: it ends where the writes ended.
        if (!::SetEndOfFile(m_file.get()))
            return last_error();
        if (sync == Sync::ToDisk && !::FlushFileBuffers(m_file.get()))
            return last_error();
        if (!::CloseHandle(m_file.release()))
            return last_error();
        return {};
    }

private:
    Handle m_file;
};

EntryKind handle_kind(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file) == FILE_TYPE_PIPE)
        return EntryKind::Pipe;
    if (::GetFileType(file) == FILE_TYPE_CHAR)
        return EntryKind::Device;
    if (!::GetFileInformationByHandle(file, &info))
        return EntryKind::Other;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return EntryKind::Link;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::Folder;
    return EntryKind::File;
}

// The entry itself, never what a reparse point names.
Result<Handle> open_regular(const fs::path& path, DWORD access, DWORD share) {
    Handle file(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid())
        return last_error();
    if (handle_kind(file.get()) != EntryKind::File)
        return std::unexpected(Error("not a regular file"));
    return file;
}

class WindowsSharedReadFile final : public SharedReadFile {
public:
    explicit WindowsSharedReadFile(Handle file) : m_file(std::move(file)) {}

    Result<std::uint64_t> size() override {
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(m_file.get(), &size))
            return last_error();
        return static_cast<std::uint64_t>(size.QuadPart);
    }

    Result<std::chrono::system_clock::time_point> modified() override {
        FILETIME written{};
        if (!::GetFileTime(m_file.get(), nullptr, nullptr, &written))
            return last_error();
        // FILETIME counts 100 ns steps since 1601-01-01.
        constexpr std::uint64_t kUnixEpochIn100ns = 116444736000000000ULL;
        const std::uint64_t ticks =
            (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
        const auto since_epoch = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(
            static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(kUnixEpochIn100ns));
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
    }

    Result<std::string> identity() override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(m_file.get(), &info))
            return last_error();
        const std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index);
    }

    Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) override {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(m_file.get(), buffer.data(), chunk, &got, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF)
                return 0;
            return last_error();
        }
        return static_cast<std::size_t>(got);
    }

private:
    Handle m_file;
};

} // namespace

Result<std::unique_ptr<SharedReadFile>> open_shared_read(const fs::path& path) {
    // The writer keeps its handle; sharing write and delete lets it go on writing, and even
    // replace the file, while we read.
    Handle file = TRY(open_regular(path, GENERIC_READ, kShareAll));
    return std::make_unique<WindowsSharedReadFile>(std::move(file));
}

Result<EntryFacts> entry_facts(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return EntryFacts{};
        return std::unexpected(os_error(error));
    }
    EntryFacts facts;
    facts.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        facts.kind = EntryKind::Link;
        return facts;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        facts.kind = EntryKind::Folder;
        return facts;
    }
    Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        return last_error();
    facts.kind = handle_kind(file.get());
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file.get(), &info))
        facts.links = info.nNumberOfLinks;
    return facts;
}

Result<std::unique_ptr<WritableFile>> create_new_file(const fs::path& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid())
        return last_error();
    return std::make_unique<WindowsWritableFile>(std::move(file));
}

Result<std::unique_ptr<WritableFile>> open_in_place(const fs::path& path) {
    Handle file = TRY(open_regular(path, GENERIC_WRITE, FILE_SHARE_READ));
    return std::make_unique<WindowsWritableFile>(std::move(file));
}

Result<std::unique_ptr<Process>> start_process(const fs::path& program,
                                               const std::vector<std::string>& args) {
    Handle process = TRY(create_process(program, args));
    return std::make_unique<WindowsProcess>(std::move(process));
}

Result<void> start_detached(const fs::path& program, const std::vector<std::string>& args) {
    // Windows keeps nothing of an ended child once its handles are closed.
    TRY(create_process(program, args));
    return {};
}

Result<void> start_detached_in(const fs::path& program, const std::vector<std::string>& args,
                               const fs::path& working_dir) {
    TRY(create_process(program, args, &working_dir));
    return {};
}

Result<void> open_url(const std::string& url) {
    ComScope com;
    const std::wstring target = widen(url);
    const auto code = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (code > 32)
        return {};
    DWORD error = ::GetLastError();
    if (error == ERROR_SUCCESS)
        error = shell_execute_error(code);
    return std::unexpected(os_error(error));
}

Result<void> open_local_page(const fs::path& file, const std::string&) {
    return open_url(path_to_utf8(file.lexically_normal().make_preferred()));
}

std::expected<void, FileManagerError> open_in_file_manager(const fs::path& directory) {
    auto windir = wide_env(L"WINDIR");
    if (!windir)
        return std::unexpected(FileManagerError{FileManagerError::Kind::NotFound,
                                                Error("Couldn't find explorer: WINDIR is not defined")});
    auto start_failed = [](Error error) {
        return std::unexpected(FileManagerError{FileManagerError::Kind::StartFailed, std::move(error)});
    };
    // Explorer reads a leading slash as one of its switches; an absolute path never has one.
    std::error_code ec;
    const fs::path target = fs::absolute(directory, ec);
    if (ec)
        return start_failed(Error::from_os(ec));
    const fs::path explorer = fs::path(*windir) / L"explorer.exe";
    auto started = start_detached(explorer, {path_to_utf8(explorer), path_to_utf8(target)});
    if (!started)
        return start_failed(started.error());
    return {};
}

std::vector<fs::path> chromium_candidates() {
    static constexpr const wchar_t* kBrowsers[] = {
        LR"(Google\Chrome\Application\chrome.exe)",
        LR"(Microsoft\Edge\Application\msedge.exe)",
        LR"(Chromium\Application\chrome.exe)",
    };
    static constexpr const wchar_t* kFolders[] = {L"ProgramFiles", L"ProgramFiles(x86)", L"LOCALAPPDATA"};
    std::vector<fs::path> found;
    for (const wchar_t* browser : kBrowsers) {
        for (const wchar_t* folder : kFolders) {
            auto base = wide_env(folder);
            if (!base || base->empty())
                continue;
            fs::path candidate = fs::path(*base) / browser;
            if (!is_file(candidate) || std::find(found.begin(), found.end(), candidate) != found.end())
                continue;
            found.push_back(std::move(candidate));
        }
    }
    return found;
}

std::optional<fs::path> find_on_path(std::string_view name) {
    if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos)
        return std::nullopt;
    auto path = wide_env(L"PATH");
    if (!path)
        return std::nullopt;
    const std::wstring wide_name = widen(name);
    // One entry at a time: SearchPathW would take an empty entry for the current folder, and a
    // folder of the same name in an earlier entry must not hide the program in a later one.
    std::wstring_view rest = *path;
    while (!rest.empty()) {
        const size_t semicolon = rest.find(L';');
        const std::wstring entry(rest.substr(0, semicolon));
        rest = semicolon == std::wstring_view::npos ? std::wstring_view() : rest.substr(semicolon + 1);
        if (entry.empty())
            continue;
        auto found = grow_until_fits([&](wchar_t* buffer, DWORD size) {
            return ::SearchPathW(entry.c_str(), wide_name.c_str(), L".exe", size, buffer, nullptr);
        });
        if (found && is_file(*found))
            return fs::path(*found);
    }
    return std::nullopt;
}

std::optional<Answer> native_message_box(const MessageBoxSpec& spec) {
    UINT type = spec.buttons == Buttons::YesNo ? MB_YESNO : MB_OK;
    switch (spec.icon) {
    case Icon::Info: type |= MB_ICONINFORMATION; break;
    case Icon::Question: type |= MB_ICONQUESTION; break;
    case Icon::Warning: type |= MB_ICONWARNING; break;
    case Icon::Error: type |= MB_ICONERROR; break;
    }
    if (spec.buttons == Buttons::YesNo && spec.default_button == Answer::No)
        type |= MB_DEFBUTTON2;
    // The box has no owner window and the page's browser window usually covers the desktop: a
    // box hidden behind it would hold every API request without the user seeing why.
    type |= MB_SETFOREGROUND | MB_TOPMOST;
    const std::wstring text = widen_without_nul(spec.text);
    const std::wstring title = widen_without_nul(spec.title);
    const int answer = ::MessageBoxW(nullptr, text.c_str(), title.c_str(), type);
    if (answer == 0)
        return std::nullopt;
    if (spec.buttons == Buttons::Ok)
        return Answer::Ok;
    return answer == IDYES ? Answer::Yes : Answer::No;
}

ChooserResult native_folder_chooser(std::string_view title, std::string_view default_path) {
    ComScope com;
    if (FAILED(com.result()) && com.result() != RPC_E_CHANGED_MODE)
        return {ChooserOutcome::Unavailable, {}};

    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFileOpenDialog, dialog.put_void())))
        return {ChooserOutcome::Unavailable, {}};
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog->GetOptions(&options)) ||
        FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR)))
        return {ChooserOutcome::Unavailable, {}};
    const std::wstring wide_title = widen_without_nul(title);
    dialog->SetTitle(wide_title.c_str());
    // A default folder that does not exist (or has a NUL) is ignored: the chooser opens where
    // Windows would have opened it.
    if (!default_path.empty()) {
        const std::wstring start = widen_without_nul(default_path);
        ComPtr<IShellItem> folder;
        if (SUCCEEDED(::SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                                    folder.put_void())))
            dialog->SetFolder(folder.get());
    }

    const HRESULT shown = dialog->Show(nullptr);
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return {ChooserOutcome::Cancelled, {}};
    if (FAILED(shown))
        return {ChooserOutcome::Unavailable, {}};
    ComPtr<IShellItem> chosen;
    if (FAILED(dialog->GetResult(chosen.put())))
        return {ChooserOutcome::Cancelled, {}};
    wchar_t* name = nullptr;
    if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &name)) || !name)
        return {ChooserOutcome::Cancelled, {}};
    std::string path = narrow(name);
    ::CoTaskMemFree(name);
    if (path.empty())
        return {ChooserOutcome::Cancelled, {}};
    return {ChooserOutcome::Chosen, std::move(path)};
}

// -1 ends the process with 0xFFFFFFFF, the exit code Windows shows for it.
void exit_now(int status) { ::ExitProcess(static_cast<UINT>(status)); }

} // namespace vorlen::platform
