// The copy Undo keeps of a settings file about to be rewritten: only ever of a plain file, and
// only as large as a settings file may be.
#include "app/history.h"

#include "support/test_support.h"
#include "utils/paths.h"

namespace vorlen::testing {
namespace {

namespace fs = std::filesystem;

TEST(ChangeRecorder, keeps_a_plain_settings_file_and_never_reads_a_link_or_a_huge_one) {
    TempDir tmp;
    const fs::path config = tmp / "game" / "BepInEx" / "config";
    write_file(config / "plain.cfg", "[General]\n");
    write_file(tmp / "id_ed25519", "private key");
    fs::create_symlink(tmp / "id_ed25519", config / "linked.cfg");
    write_file(config / "huge.cfg", "");
    fs::resize_file(config / "huge.cfg", 9 * 1024 * 1024);
    SetupGame game;
    game.game.id = "Desperados3";
    game.install_path = path_to_utf8(tmp / "game");
    ChangeRecorder recorder(game, tmp / "history.json");

    EXPECT_THAT(recorder.keep_file_before_write(config / "plain.cfg"), IsOk());
    EXPECT_THAT(recorder.keep_file_before_write(config / "missing.cfg"), IsOk());
    EXPECT_THAT(recorder.keep_file_before_write(config / "linked.cfg"), FailsWith("it is a link"));
    EXPECT_THAT(recorder.keep_file_before_write(config / "huge.cfg"), FailsWith("the file is larger than 8 MB"));
}

} // namespace
} // namespace vorlen::testing
