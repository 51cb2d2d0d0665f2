// Opens a file without sharing it, as the running game holds its DLLs, so that nobody can delete,
// rename or open it; prints "held" once it is open and keeps it open until the file named as the
// second argument appears (at most 300 s).
//   hold_open.exe FILE MARKER
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argc != 3) {
        std::fprintf(stderr, "usage: hold_open FILE MARKER\n");
        return 2;
    }
    HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open: error %lu\n", ::GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    for (int waited = 0; waited < 300 * 20; ++waited) {
        if (::GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES)
            break;
        ::Sleep(50);
    }
    ::CloseHandle(file);
    return 0;
}
