// Runs one of vorlen's own file operations, so the benchmark script can time it as a whole
// process beside the command-line tools that do the same job.
#include "utils/download.h"
#include "utils/hash.h"

#include <blake2.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// libb2 alone on a buffer in memory, in hash_file's 64 KiB pieces: what is left of a file hash
// once reading costs nothing. Prints MB/s.
int hash_memory(long megabytes) {
    if (megabytes <= 0)
        return 2;
    std::vector<std::uint8_t> piece(64 * 1024, 0x5a);
    const std::size_t total = static_cast<std::size_t>(megabytes) << 20;
    blake2s_state state;
    const auto start = std::chrono::steady_clock::now();
    blake2s_init(&state, BLAKE2S_OUTBYTES);
    for (std::size_t done = 0; done < total; done += piece.size())
        blake2s_update(&state, piece.data(), piece.size());
    std::uint8_t digest[BLAKE2S_OUTBYTES];
    blake2s_final(&state, digest, sizeof digest);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", static_cast<double>(megabytes) / took.count());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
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
    if (argc == 3 && std::strcmp(argv[1], "hash-memory") == 0)
        return hash_memory(std::strtol(argv[2], nullptr, 10));
    if (argc == 4 && std::strcmp(argv[1], "download") == 0) {
        auto result = vorlen::download_file(argv[2], argv[3]);
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: vorlen_bench unzip ARCHIVE DIR | hash FILE | hash-memory MB | download URL FILE\n");
    return 2;
}
