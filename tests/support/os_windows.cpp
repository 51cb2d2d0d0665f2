// The test support's system calls on Windows.
#include "support/os_shim.h"

#include <cstdlib>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

namespace vorlen::testing::os {

// _putenv_s keeps the C runtime's copy (getenv) and the process environment in step; an empty
// value removes the variable.
void set_env(const char* name, const char* value) { ::_putenv_s(name, value ? value : ""); }

bool set_immutable(const std::filesystem::path&, bool) { return false; }

int closed_port() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 0;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::closesocket(s);
    ::WSACleanup();
    return port;
}

} // namespace vorlen::testing::os
