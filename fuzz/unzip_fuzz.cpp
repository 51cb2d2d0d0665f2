// Extracting an arbitrary archive: no crash, and nothing may appear outside the target folder.
#include "utils/unzip.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path& sandbox() {
    static const fs::path root = [] {
        auto path = fs::temp_directory_path() / ("vorlen-unzip-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& root = sandbox();
    const fs::path archive = root / "archive.zip";
    const fs::path box = root / "box";
    const fs::path target = box / "target";
    std::error_code ec;
    fs::remove_all(box, ec);
    fs::create_directories(box);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)vorlen::unzip(archive, target);

    // Only the target may have appeared inside the box, and nothing beside the box and archive.
    for (const auto& entry : fs::directory_iterator(box)) {
        if (entry.path() != target) {
            std::fprintf(stderr, "escaped: %s\n", entry.path().c_str());
            std::abort();
        }
    }
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path() != archive && entry.path() != box) {
            std::fprintf(stderr, "escaped: %s\n", entry.path().c_str());
            std::abort();
        }
    }
    return 0;
}
