// The few operating-system calls of the test support code, one source per OS (os_posix.cpp,
// os_windows.cpp), so that the unit tests build for Linux and Windows alike.
#pragma once

#include <filesystem>

namespace vorlen::testing::os {

/// Sets an environment variable for this process; a null value unsets it.
void set_env(const char* name, const char* value);

/// Sets or clears the immutable attribute (chattr); false where there is none (Windows).
bool set_immutable(const std::filesystem::path& path, bool on);

/// A loopback port that nothing listens on.
int closed_port();

} // namespace vorlen::testing::os
