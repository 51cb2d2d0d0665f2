// Telling Proton from a native run: Steam's compatibility-tool mapping and the game's prefix.
// config.vdf in tests/fixtures/steam_user is made by hand from the format (no public sample).
#include "data/proton.h"

#include "support/test_support.h"

namespace vorlen {
namespace {

using testing::IsOk;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

namespace fs = std::filesystem;

std::string config_fixture() {
    return read_file(fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "steam_user" / "config.vdf");
}

TEST(ProtonMapping, tool_named_for_the_game) {
    const std::string config = config_fixture();
    EXPECT_EQ(compat_tool_mapping(config, "610370").value(), "proton_8");
    // An empty name is Steam's "no tool chosen"; an unlisted game has no mapping.
    EXPECT_EQ(compat_tool_mapping(config, "220").value(), std::nullopt);
    EXPECT_EQ(compat_tool_mapping(config, "999").value(), std::nullopt);
    EXPECT_EQ(compat_tool_mapping("\"InstallConfigStore\" { }", "610370").value(), std::nullopt);
    EXPECT_FALSE(compat_tool_mapping("\"InstallConfigStore\" {", "610370").has_value());
}

TEST(ProtonDetection, from_config_and_compatdata) {
    struct Case {
        std::string name;
        bool mapped;
        std::string compatdata; // "": none; else the steamapps that holds it: "library" or "root"
        std::string version;    // the prefix's version file, "" for none
        bool under_proton;
        std::string described;
    };
    const Case cases[] = {
        {"native", false, "", "", false, "native (not under Proton)"},
        {"mapped only", true, "", "", true, "Proton (proton_8)"},
        {"prefix in the game's library", false, "library", "8.0-105\n", true, "Proton (prefix made by 8.0-105)"},
        {"prefix in the Steam root", false, "root", "", true, "Proton"},
        {"both", true, "library", "GE-Proton9-20", true, "Proton (proton_8, prefix made by GE-Proton9-20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path root = dir / "steam";
        const fs::path library = dir / "library";
        const fs::path game = library / "steamapps" / "common" / "Desperados III";
        fs::create_directories(game);
        fs::create_directories(root / "steamapps");
        write_file(root / "config" / "config.vdf", c.mapped ? config_fixture() : "\"InstallConfigStore\" { }");
        if (!c.compatdata.empty()) {
            const fs::path prefix = (c.compatdata == "root" ? root : library) / "steamapps" / "compatdata" / "610370";
            fs::create_directories(prefix / "pfx");
            if (!c.version.empty())
                write_file(prefix / "version", c.version);
        }
        // Another game's prefix says nothing about this one.
        fs::create_directories(library / "steamapps" / "compatdata" / "220");

        const ProtonUse use = detect_proton({root}, game, "610370");
        EXPECT_EQ(use.under_proton, c.under_proton);
        EXPECT_EQ(describe_proton(use), c.described);
        EXPECT_EQ(use.compatdata.has_value(), !c.compatdata.empty());
    }
}

TEST(ProtonDetection, broken_config_and_odd_ids_pass_over) {
    TempDir dir;
    const fs::path root = dir / "steam";
    write_file(root / "config" / "config.vdf", "\"InstallConfigStore\" { \"Software\"");
    const fs::path game = dir / "library" / "steamapps" / "common" / "Desperados III";
    fs::create_directories(game);
    fs::create_directories(dir / "library" / "steamapps" / "compatdata" / "610370");
    EXPECT_EQ(describe_proton(detect_proton({root}, game, "610370")), "Proton");
    // An app id that is no plain name never leads out of compatdata.
    EXPECT_FALSE(detect_proton({root}, game, "../compatdata/610370").under_proton);
}

} // namespace
} // namespace vorlen
