// Runs one of vorlen's own file operations, so the benchmark script can time it as a whole
// process beside the command-line tools that do the same job.
#include "utils/download.h"
#include "utils/unzip.h"
#include "utils/hash.h"

#include <blake2.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Init = int (*)(blake2s_state*, size_t);
using Update = int (*)(blake2s_state*, const std::uint8_t*, size_t);
using Final = int (*)(blake2s_state*, std::uint8_t*, size_t);

// libb2 alone on a buffer in memory, in hash_file's 64 KiB pieces: what is left of a file hash
// once reading costs nothing. Prints MB/s.
//
// With a variant name (ref, sse2, ssse3, sse41, avx, xop), one of the implementations libb2's
// dispatcher chooses from, called directly. They are exported by a libb2 built with
// --enable-fat (Debian's) but not declared in its header, so they are looked up at run time;
// "missing" when this libb2 has no such variant. Nothing checks that the CPU has the variant's
// instructions: name only those it has (ref runs everywhere).
int hash_memory(long megabytes, const char* variant) {
    if (megabytes <= 0)
        return 2;
    Init init = blake2s_init;
    Update update = blake2s_update;
    Final final = blake2s_final;
    if (variant) {
        auto find = [&](const char* stem) {
            return ::dlsym(RTLD_DEFAULT, (std::string(stem) + "_" + variant).c_str());
        };
        init = reinterpret_cast<Init>(find("blake2s_init"));
        update = reinterpret_cast<Update>(find("blake2s_update"));
        final = reinterpret_cast<Final>(find("blake2s_final"));
        if (!init || !update || !final) {
            std::printf("missing\n");
            return 0;
        }
    }
    std::vector<std::uint8_t> piece(64 * 1024, 0x5a);
    const std::size_t total = static_cast<std::size_t>(megabytes) << 20;
    blake2s_state state;
    const auto start = std::chrono::steady_clock::now();
    init(&state, BLAKE2S_OUTBYTES);
    for (std::size_t done = 0; done < total; done += piece.size())
        update(&state, piece.data(), piece.size());
    std::uint8_t digest[BLAKE2S_OUTBYTES];
    final(&state, digest, sizeof digest);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", static_cast<double>(megabytes) / took.count());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Loads the same libraries and does nothing: the process start-up the script takes off.
    if (argc == 2 && std::strcmp(argv[1], "noop") == 0)
        return 0;
    if (argc == 4 && std::strcmp(argv[1], "unzip") == 0) {
        auto result = vorlen::unzip(argv[2], argv[3]);
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
            return 1;
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "hash") == 0) {
        auto result = vorlen::hash_file(argv[2]);
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
            return 1;
        }
        std::printf("%s\n", result->c_str());
        return 0;
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "hash-memory") == 0)
        return hash_memory(std::strtol(argv[2], nullptr, 10), argc == 4 ? argv[3] : nullptr);
    if (argc == 4 && std::strcmp(argv[1], "download") == 0) {
        auto result = vorlen::download_file(argv[2], argv[3]);
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: vorlen_bench noop | unzip ARCHIVE DIR | hash FILE | hash-memory MB [VARIANT] | download URL FILE\n");
    return 2;
}
