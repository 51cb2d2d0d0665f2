// A stand-in for explorer.exe, the browsers and an update under wine: appends one JSON line to the
// file named by STAND_IN_RECORD with its own path, its arguments as it received them
// (CommandLineToArgvW, as UTF-8) and whether the --user-data-dir folder existed, then waits for the file named by STAND_IN_WAIT_FOR
// (at most 120 s) and exits with STAND_IN_EXIT_CODE (default 0).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Passing -1 makes the API count the terminating null, so L"abc" gives length 4 and a 3-character
// string; a failed call gives 0 and an empty result.
std::string utf8(const wchar_t* text) {
    int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
    if (length > 1)
        ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    return out;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    // The unsigned type matters: as negative chars, UTF-8 bytes from 0x80 up would pass the c <
    // 0x20 test and be escaped.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::wstring env(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
    // When the buffer is too small the call returns the size needed, so that case, an unset
    // variable and an empty one all come back as an empty string.
    return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}

bool is_dir(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::string args = "[";
    bool profile_existed = false;
    const std::wstring profile_option = L"--user-data-dir=";
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            args += ", ";
        args += json_string(utf8(argv[i]));
        std::wstring arg = argv[i];
        // rfind from position 0 matches only at the start of the argument. If the option is
        // repeated, the last one decides.
        if (arg.rfind(profile_option, 0) == 0)
            profile_existed = is_dir(arg.substr(profile_option.size()));
    }
    args += "]";
    wchar_t program[32768];
    DWORD length = ::GetModuleFileNameW(nullptr, program, 32768);
    program[length < 32768 ? length : 0] = L'\0';
    std::string line = "{\"program\": " + json_string(utf8(program)) + ", \"argv\": " + args +
                       ", \"profile_existed\": " + (profile_existed ? "true" : "false") + "}\n";

    std::wstring record = env(L"STAND_IN_RECORD");
    if (!record.empty()) {
        // FILE_APPEND_DATA without FILE_WRITE_DATA puts each write at the end of the file, so
        // earlier lines are kept.
        HANDLE file = ::CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            ::CloseHandle(file);
        }
    }
    std::wstring marker = env(L"STAND_IN_WAIT_FOR");
    // The record is already written and closed here, so it can be read during the wait. 2400 polls
    // of 50 ms make 120 s, and a timeout still exits with the configured code.
    for (int waited = 0; !marker.empty() && waited < 120 * 20; ++waited) {
        if (::GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES)
            break;
        ::Sleep(50);
    }
    std::wstring code = env(L"STAND_IN_EXIT_CODE");
    return code.empty() ? 0 : _wtoi(code.c_str());
}
