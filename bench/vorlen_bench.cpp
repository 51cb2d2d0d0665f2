// Runs one of vorlen's own file operations, so the benchmark script can time it as a whole
// process beside the command-line tools that do the same job.
#include "utils/download.h"
#include "utils/hash.h"

#include <cstdio>
#include <cstring>
#include <string>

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
    if (argc == 4 && std::strcmp(argv[1], "download") == 0) {
        auto result = vorlen::download_file(argv[2], argv[3]);
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: vorlen_bench unzip ARCHIVE DIR | hash FILE | download URL FILE\n");
    return 2;
}
