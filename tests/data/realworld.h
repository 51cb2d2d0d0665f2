// The real files other programs wrote, kept as test fixtures in tests/fixtures/realworld (each
// folder's PROVENANCE.md says where each file comes from).
#pragma once

#include <filesystem>
#include <string_view>

namespace vorlen::testing {

inline std::filesystem::path realworld_file(std::string_view relative) {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "realworld" /
           relative;
}

} // namespace vorlen::testing
