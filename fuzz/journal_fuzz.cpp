// The journal reader and its check: whatever journal the check accepts names only paths strictly
// below one of the recorded game folders (never through `.` or `..`), moves aside only into its
// scratch folder, and that folder carries vorlen's name. Decided here on the text of the paths,
// not with the check's own path logic.
#include "utils/moves.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// A root and a relative path must never count as game folders.
const std::array<fs::path, 4> kFolders{"/games/Desperados III", "/games/Other/", "/", "games/Relative"};
const std::array<std::string_view, 2> kReal{"/games/Desperados III", "/games/Other"};

bool below(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder) || path.size() <= folder.size() + 1 || path[folder.size()] != '/')
        return false;
    std::string_view rest = path.substr(folder.size() + 1);
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        rest = rest.substr(slash + 1);
    }
}

// Repeated slashes name the same folder as one.
std::string collapsed(std::string_view path) {
    std::string out;
    for (char c : path)
        if (c != '/' || !out.ends_with('/'))
            out += c;
    return out;
}

void expect_inside(const fs::path& path, std::string_view text) {
    const std::string plain = collapsed(path.native());
    if (plain.find('\0') != std::string::npos)
        std::abort();
    for (std::string_view folder : kReal)
        if (below(plain, folder))
            return;
    std::fprintf(stderr, "accepted journal names '%s' outside the game folders:\n%.*s\n",
                 path.c_str(), static_cast<int>(text.size()), text.data());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto journal = vorlen::read_journal(text);
    if (!journal || !vorlen::check_journal(*journal, kFolders))
        return 0;
    expect_inside(journal->scratch, text);
    if (!journal->scratch.filename().native().starts_with(".vorlen-"))
        std::abort();
    for (const fs::path& folder : journal->created)
        expect_inside(folder, text);
    for (const auto& step : journal->steps) {
        expect_inside(step.from, text);
        expect_inside(step.to, text);
        if (step.aside && !below(collapsed(step.aside->native()), collapsed(journal->scratch.native())))
            std::abort();
    }
    return 0;
}
