// Opens a file (or a folder) without sharing it, as the running game holds its DLLs, so that
// nobody can delete, rename or open it; prints "held" once it is open and keeps it open until the
// file named as the second argument appears (at most 300 s). With "share-delete" it shares deletion only: a delete
// then succeeds but stays pending, the file still in its folder, until the handle is closed.
//   hold_open.exe FILE MARKER [share-delete]
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argc != 3 && !(argc == 4 && std::wcscmp(argv[3], L"share-delete") == 0)) {
        std::fprintf(stderr, "usage: hold_open FILE MARKER [share-delete]\n");
        return 2;
    }
    const DWORD share = argc == 4 ? FILE_SHARE_DELETE : 0;
    HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);  // which a folder needs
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
