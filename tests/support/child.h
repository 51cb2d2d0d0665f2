// Runs a piece of a test in a forked child, for what must not touch the test process itself:
// process-wide set-up that runs once, redirected standard handles, ending the process.
#pragma once

#include "support/test_support.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorlen::testing {

struct ChildRun {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

/// Forks, runs `body` in the child with standard output and error sent to files, and ends the
/// child with status 0 when `body` returns. The child leads its own process group, which is
/// killed afterwards so that nothing it started outlives the test. An exception escaping `body`
/// ends the child through std::terminate, as an uncaught one would: it never reaches the test
/// framework of the forked copy.
inline ChildRun run_in_child(const std::function<void()>& body) {
    TempDir dir;
    auto out_path = dir / "stdout";
    auto err_path = dir / "stderr";
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        [&]() noexcept { body(); }();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }
    ChildRun run;
    if (pid < 0)
        return run;
    ::setpgid(pid, pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::kill(-pid, SIGKILL);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

/// Writes an executable shell script.
inline void write_script(const std::filesystem::path& path, std::string_view body) {
    write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

} // namespace vorlen::testing
