// The path-safety checks for metadata-provided mod ids and `files` entries: whatever they
// accept must stay strictly inside the installation directory.
#include "data/mods.h"
#include "utils/relative_path.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;

// Tries the same bytes first as a mod id and then as a `files` entry, and aborts when an accepted
// value breaks its rule; refused input just passes. The comparisons work on path text alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const fs::path install = "/games/Desperados III";

    if (vorlen::check_mod_id(text)) {
        // An accepted id is a single file-name component.
        fs::path joined = install / "BepInEx" / "plugins" / fs::path(text);
        if (text.empty() || joined.parent_path() != install / "BepInEx" / "plugins" ||
            text == "." || text == ".." || text.find_first_of("/\\:") != std::string_view::npos ||
            vorlen::is_reserved_device_name(text))
            std::abort();
    }

    if (auto path = vorlen::mod_file_path(install, text)) {
        fs::path normal = path->lexically_normal();
        // Compares component by component, so `/games/Desperados III/../x`, normalised to
        // `/games/x`, stops at `Desperados III`. Stopping before the end of install means outside;
        // normal running out as well means the path is the installation folder itself.
        auto [end, rest] = std::mismatch(install.begin(), install.end(), normal.begin(), normal.end());
        if (end != install.end() || rest == normal.end()) {
            std::fprintf(stderr, "'%.*s' left the installation: %s\n", static_cast<int>(size),
                         reinterpret_cast<const char*>(data), normal.c_str());
            std::abort();
        }
        // Walks the install components too, which hold no such name.
        for (const auto& part : normal)
            if (part == ".." || vorlen::is_reserved_device_name(part.string()))
                std::abort();
    }
    return 0;
}
