// Move sets: all or nothing under real faults (chattr +i), the refusal to overwrite, removal, and
// recovery from the journal of a killed process.
#include "utils/moves.h"

#include "support/child.h"
#include "support/test_support.h"
#include "utils/platform/platform.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <map>
#include <tuple>
#include <vector>

namespace vorlen {
namespace {

using testing::FailsStartingWith;
using testing::FailsWith;
using testing::Immutable;
using testing::IsOk;
using testing::read_file;
using testing::run_in_child;
using testing::snapshot;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Exercises MoveSet on real files in a temporary game folder and compares the tree before and
// after. A set first collects moves and removals; apply carries them out, or puts everything back
// if a step fails; then commit deletes what was put aside, while rollback or the destructor
// restores it. Given a journal path, apply also records the set on disk, and recover_moves uses
// that record to undo or complete what a killed process left. The recovery tests produce such
// states by killing a child process and, in some cases, shifting files by hand to imitate an
// earlier moment. The JournalCheck tests need no files and judge journal text alone.
class MovesTest : public ::testing::Test {
protected:
    TempDir m_tmp;
    fs::path m_game = m_tmp / "game";
    // The name matters: recovery follows a journal only if its scratch folder is named the way
    // vorlen names its own.
    fs::path m_scratch = m_game / ".vorlen-aside";
    // Kept outside the game folder, so that writing or deleting the journal does not show up in a
    // snapshot of the game.
    fs::path m_journal = m_tmp / "data" / "moves.json";
    // What recovery is told are the known game folders. A journal with paths outside them is
    // refused.
    std::vector<fs::path> m_folders{m_game};

    void SetUp() override {
        fs::create_directories(m_tmp / "data");
        // Each file holds its own letter, so the content found at a path tells which file ended up
        // there.
        write_file(m_game / "a.dll", "a");
        write_file(m_game / "b.dll", "b");
        write_file(m_game / "c.dll", "c");
        write_file(m_game / "Mod" / "x.txt", "x");
        write_file(m_game / "Mod" / "sub" / "y.txt", "y");
    }

    fs::path at(std::string_view name) const { return m_game / name; }
};

TEST_F(MovesTest, moves_files_and_folders_into_new_folders) {
    MoveSet set(m_scratch);
    // Neither off nor off/deep exists yet; apply has to create both.
    set.move(at("a.dll"), at("off/deep/a.dll"));
    set.move(at("Mod"), at("off/Mod"));
    ASSERT_THAT(set.apply(m_journal, "tag"), IsOk());
    // Between apply and commit the journal stays on disk, so a crash in that span can still be
    // undone.
    EXPECT_TRUE(fs::exists(m_journal));
    ASSERT_THAT(set.commit(), IsOk());
    EXPECT_EQ(read_file(at("off/deep/a.dll")), "a");
    EXPECT_EQ(read_file(at("off/Mod/sub/y.txt")), "y");
    EXPECT_FALSE(fs::exists(at("a.dll")));
    EXPECT_FALSE(fs::exists(at("Mod")));
    EXPECT_FALSE(fs::exists(m_scratch));
    EXPECT_FALSE(fs::exists(m_journal));
}

TEST_F(MovesTest, refuses_an_existing_destination_before_moving_anything) {
    auto before = snapshot(m_game);
    MoveSet set(m_scratch);
    set.move(at("a.dll"), at("new/a.dll"));
    // The default for an existing destination is refusal. This is the second step, after one that
    // could succeed, so the unchanged tree shows that destinations are checked before the first
    // move.
    set.move(at("b.dll"), at("c.dll"));
    std::string target = "'" + at("c.dll").string() + "'";
    EXPECT_THAT(set.apply(m_journal),
                testing::FailsWith("Failed to move '" + at("b.dll").string() + "' to " + target +
                                   ": " + target + " already exists"));
    // The snapshot lists folders too, so it would also reveal a folder named new left behind.
    EXPECT_EQ(snapshot(m_game), before);
    EXPECT_FALSE(fs::exists(m_journal));
}

TEST_F(MovesTest, an_existing_destination_moved_aside_comes_back_on_rollback) {
    auto before = snapshot(m_game);
    {
        MoveSet set(m_scratch);
        // c.dll goes into the scratch folder first and b.dll then takes its place, so both
        // contents exist until commit.
        set.move(at("b.dll"), at("c.dll"), IfExists::MoveAside);
        ASSERT_THAT(set.apply(), IsOk());
        EXPECT_EQ(read_file(at("c.dll")), "b");
        // No journal was given, so the set goes back by what it holds in memory. Its destructor
        // runs right after this and must not disturb the restored tree.
        ASSERT_THAT(set.rollback(), IsOk());
    }
    EXPECT_EQ(snapshot(m_game), before);

    MoveSet set(m_scratch);
    set.move(at("b.dll"), at("c.dll"), IfExists::MoveAside);
    ASSERT_THAT(set.apply(), IsOk());
    ASSERT_THAT(set.commit(), IsOk());
    EXPECT_EQ(read_file(at("c.dll")), "b");
    EXPECT_FALSE(fs::exists(m_scratch));
}

TEST_F(MovesTest, a_set_dropped_after_apply_is_rolled_back) {
    auto before = snapshot(m_game);
    {
        MoveSet set(m_scratch);
        set.move(at("Mod"), at("elsewhere/Mod"));
        // remove only puts a.dll aside until commit, which is why dropping the set can still bring
        // it back.
        set.remove(at("a.dll"));
        ASSERT_THAT(set.apply(m_journal), IsOk());
    }
    EXPECT_EQ(snapshot(m_game), before);
    EXPECT_FALSE(fs::exists(m_journal));
}

// Each fault hits the third of four steps: the first two must go back, and the folders the set
// made must go too.
TEST_F(MovesTest, a_fault_in_the_middle_puts_everything_back) {
    write_file(at("locked/d.dll"), "d");
    struct Fault {
        const char* name;
        const char* immutable;
    };
    // An immutable file can be neither moved nor put aside, and an immutable folder accepts no new
    // entry. The three cases thus fail at the source, at the destination, and at clearing the
    // destination.
    for (Fault fault : {Fault{"source file", "c.dll"}, Fault{"destination folder", "locked"},
                        Fault{"aside target", "locked/d.dll"}}) {
        SCOPED_TRACE(fault.name);
        // Taken afresh in each round. The next round needs a.dll, b.dll, c.dll and Mod in place
        // again, so it depends on the previous failure having restored them.
        auto before = snapshot(m_game);
        Immutable locked(at(fault.immutable));
        if (!locked.ok())
            GTEST_SKIP() << "chattr +i is not supported here";
        MoveSet set(m_scratch);
        set.move(at("a.dll"), at("off/a.dll"));
        set.remove(at("Mod"));
        if (std::string_view(fault.name) == "source file")
            set.move(at("c.dll"), at("off/c.dll"));
        else if (std::string_view(fault.name) == "destination folder")
            set.move(at("c.dll"), at("locked/c.dll"));
        else
            set.move(at("c.dll"), at("locked/d.dll"), IfExists::MoveAside);
        // The fourth step lies behind the fault and shares the folder off with the first, so that
        // folder must vanish although a later step still wanted it.
        set.move(at("b.dll"), at("off/b.dll"));
        EXPECT_THAT(set.apply(m_journal), FailsStartingWith("Failed to move '"));
        EXPECT_EQ(snapshot(m_game), before);
        EXPECT_FALSE(fs::exists(m_journal));
    }
}

TEST_F(MovesTest, removal_deletes_only_when_every_move_succeeded) {
    auto before = snapshot(m_game);
    {
        Immutable locked(at("Mod/sub/y.txt"));
        // The folder is locked as well as the file in it, because renaming Mod/sub does not touch
        // the file itself and would otherwise succeed.
        Immutable folder(at("Mod/sub"));
        if (!locked.ok() || !folder.ok())
            GTEST_SKIP() << "chattr +i is not supported here";
        MoveSet set(m_scratch);
        set.remove(at("a.dll"));
        set.remove(at("Mod/sub"));
        // a.dll had already been put aside when the second removal failed, and has to return.
        EXPECT_FALSE(set.apply());
        EXPECT_EQ(snapshot(m_game), before);
    }
    MoveSet set(m_scratch);
    set.remove(at("a.dll"));
    set.remove(at("Mod"));
    ASSERT_THAT(set.apply(), IsOk());
    // Gone from its place but not yet deleted: the content waits in the scratch folder until
    // commit.
    EXPECT_FALSE(fs::exists(at("a.dll")));
    ASSERT_THAT(set.commit(), IsOk());
    EXPECT_EQ(snapshot(m_game), (std::map<std::string, std::string>{{"b.dll", "b"}, {"c.dll", "c"}}));
}

TEST_F(MovesTest, an_existing_journal_belongs_to_an_unfinished_set) {
    // This journal names no steps at all, yet its mere presence must block a new set. Overwriting
    // it would lose the only record of an earlier operation.
    write_file(m_journal, "{}");
    auto before = snapshot(m_game);
    MoveSet set(m_scratch);
    set.move(at("a.dll"), at("off/a.dll"));
    EXPECT_THAT(set.apply(m_journal), FailsStartingWith("An unfinished operation is recorded in"));
    EXPECT_EQ(snapshot(m_game), before);
    EXPECT_EQ(read_file(m_journal), "{}");
}

// A plain rename would replace an empty folder or a file without a word.
TEST_F(MovesTest, a_scratch_folder_left_behind_never_blocks_a_later_set) {
    // What a committed set could not delete (a file still held open) stays behind.
    write_file(m_scratch / "0" / "old.dll", "old");
    {
        MoveSet set(m_scratch);
        set.remove(m_game / "a.dll");
        ASSERT_THAT(set.apply(std::nullopt, "remove a"), IsOk());
        // Without a journal nothing says the leftover is finished with: it is kept.
        EXPECT_EQ(read_file(m_scratch / "0" / "old.dll"), "old");
        ASSERT_THAT(set.commit(), IsOk());
    }
    EXPECT_FALSE(fs::exists(m_game / "a.dll"));
    EXPECT_TRUE(fs::exists(m_scratch / "0" / "old.dll"));

    // The same leftover again, but this set has a journal path. No journal exists there, so
    // nothing unfinished can still need the old scratch folder and apply may clear it.
    MoveSet set(m_scratch);
    set.remove(m_game / "b.dll");
    ASSERT_THAT(set.apply(m_journal, "remove b"), IsOk());
    // With no unfinished set journalled, the leftover is a committed set's garbage.
    EXPECT_FALSE(fs::exists(m_scratch));
    ASSERT_THAT(set.commit(), IsOk());
    EXPECT_FALSE(fs::exists(m_game / "b.dll"));
    EXPECT_EQ(read_file(m_game / "c.dll"), "c");
    // Compares the beginning of the name, so a numbered variant of the scratch folder would be
    // caught as well.
    for (const auto& entry : fs::directory_iterator(m_game))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".vorlen-aside")) << entry.path();
}

TEST_F(MovesTest, the_platform_move_never_replaces) {
    fs::create_directories(at("empty"));
    // POSIX rename lets a folder replace an empty one, and a file replace a file as in the next
    // check. Both must fail here and leave source and destination alone.
    EXPECT_FALSE(platform::move_no_replace(at("Mod/sub"), at("empty")));
    EXPECT_FALSE(platform::move_no_replace(at("a.dll"), at("b.dll")));
    EXPECT_EQ(read_file(at("b.dll")), "b");
    EXPECT_TRUE(fs::exists(at("Mod/sub/y.txt")));
    // The parent is there and the name is free, so this one succeeds and shows that the refusals
    // above were about the destination.
    EXPECT_THAT(platform::move_no_replace(at("a.dll"), at("empty/a.dll")), IsOk());
}

// Adds a way to leave a journal and a half-finished tree behind, by applying a set in a child
// process that is killed before its destructor can roll anything back.
class MovesRecovery : public MovesTest {
protected:
    // Applies the set in a child process that is then killed, as a crash would end it.
    void apply_and_die(bool commit) {
        auto run = run_in_child([&] {
            // Steps are numbered from 0, and each puts things aside under its number: c.dll goes
            // to 1/c.dll and Mod to 2/Mod below the scratch folder. Tests that rebuild an earlier
            // state rely on these paths.
            MoveSet set(m_scratch);
            set.move(at("a.dll"), at("off/a.dll"));
            set.move(at("b.dll"), at("c.dll"), IfExists::MoveAside);
            set.remove(at("Mod"));
            // _exit skips destructors, and its status 1 cannot be mistaken for the expected kill.
            if (!set.apply(m_journal, "install Foo"))
                ::_exit(1);
            if (commit && !set.commit())
                ::_exit(1);
            ::kill(::getpid(), SIGKILL);
        });
        // SIGKILL is 9, so the expected status is 137. Anything else means the child stopped
        // before the point the test wants.
        ASSERT_EQ(run.status, 128 + SIGKILL) << run.err;
    }
};

TEST_F(MovesRecovery, nothing_to_recover_without_a_journal) {
    auto recovered = recover_moves(m_journal, m_folders);
    ASSERT_THAT(recovered, IsOk());
    // Having nothing to recover is a success with an empty value, not an error.
    EXPECT_FALSE(recovered->has_value());
}

TEST_F(MovesRecovery, an_uncommitted_set_is_undone) {
    auto before = snapshot(m_game);
    apply_and_die(false);
    // Makes sure the child really changed the tree; otherwise the final comparison would hold
    // without any recovery.
    ASSERT_NE(snapshot(m_game), before);
    auto recovered = recover_moves(m_journal, m_folders);
    ASSERT_THAT(recovered, IsOk());
    ASSERT_TRUE(recovered->has_value());
    EXPECT_EQ((*recovered)->outcome, Recovered::Undone);
    // The tag given to apply travels through the journal, so the caller can name the operation
    // that was interrupted.
    EXPECT_EQ((*recovered)->tag, "install Foo");
    EXPECT_EQ(snapshot(m_game), before);
    EXPECT_FALSE(fs::exists(m_journal));
}

// A kill between moving c.dll aside and moving b.dll into its place.
TEST_F(MovesRecovery, a_set_killed_inside_a_step_is_undone) {
    auto before = snapshot(m_game);
    apply_and_die(false);
    // Winds the finished tree back by hand: Mod returns from step 2, then b.dll leaves the name
    // c.dll. The old c.dll still waits in subfolder 1. The journal lists all three steps, so
    // recovery has to see from the disk which ones still need undoing.
    fs::rename(m_scratch / "2" / "Mod", at("Mod"));
    fs::rename(at("c.dll"), at("b.dll"));
    ASSERT_THAT(recover_moves(m_journal, m_folders), IsOk());
    EXPECT_EQ(snapshot(m_game), before);
}

// The scratch folder cannot be deleted at commit, so the committed journal stays behind.
TEST_F(MovesRecovery, a_committed_set_is_completed) {
    // The removal is the second step here, so Mod waits under number 1.
    fs::path stuck = m_scratch / "1" / "Mod" / "x.txt";
    {
        // Tried before the child starts, because a skip has to be declared in the test process.
        // The inner block ends the probe before a.dll is moved.
        Immutable probe(at("a.dll"));
        if (!probe.ok())
            GTEST_SKIP() << "chattr +i is not supported here";
    }
    auto run = run_in_child([&] {
        MoveSet set(m_scratch);
        set.move(at("a.dll"), at("off/a.dll"));
        set.remove(at("Mod"));
        if (!set.apply(m_journal, "remove Foo"))
            ::_exit(1);
        // The file is locked between apply and commit, so putting it aside works and only deleting
        // it fails. commit must still report success, since the moves themselves are final.
        if (std::system(("chattr +i '" + stuck.string() + "'").c_str()) != 0 || !set.commit())
            ::_exit(1);
        ::kill(::getpid(), SIGKILL);
    });
    ASSERT_EQ(run.status, 128 + SIGKILL) << run.err;
    ASSERT_TRUE(fs::exists(m_journal));
    // Unlocked again so that recovery can finish the deletion commit had to leave.
    ASSERT_EQ(std::system(("chattr -i '" + stuck.string() + "'").c_str()), 0);
    auto recovered = recover_moves(m_journal, m_folders);
    ASSERT_THAT(recovered, IsOk());
    ASSERT_TRUE(recovered->has_value());
    // A committed set is carried forward, not back: a.dll stays in off and Mod stays gone.
    EXPECT_EQ((*recovered)->outcome, Recovered::Completed);
    EXPECT_EQ((*recovered)->tag, "remove Foo");
    // In a snapshot a folder appears with the value "/", which is how off is listed here.
    EXPECT_EQ(snapshot(m_game),
              (std::map<std::string, std::string>{
                  {"b.dll", "b"}, {"c.dll", "c"}, {"off", "/"}, {"off/a.dll", "a"}}));
    EXPECT_FALSE(fs::exists(m_journal));
}

// Neither an unreadable journal nor one that reaches out of bounds is followed; each is kept
// under a free name, and no later change is blocked by it.
// A folder taken away whole and then made anew for a file (a mod removed, another installed into
// the same folder), killed at each point: the folder that comes back is the one that went, empty
// or not, and nothing is left over.
TEST_F(MovesRecovery, a_folder_taken_and_made_anew_comes_back_as_it_was) {
    fs::create_directories(at("Empty"));
    for (const std::string folder : {"Mod", "Empty"}) {
        for (const std::string killed : {"before the first move", "once the new folder is made", "at the end"}) {
            SCOPED_TRACE(folder + ", killed " + killed);
            const auto before = snapshot(m_game);
            auto run = run_in_child([&] {
                MoveSet set(m_scratch);
                set.remove(at(folder));
                // The destination lies in the folder the step before took away, so the set has to
                // make that folder again. Undoing must drop the new one before the old one can
                // return.
                set.move(at("b.dll"), at(folder) / "b.dll");
                if (!set.apply(m_journal, "switch"))
                    ::_exit(1);
                ::kill(::getpid(), SIGKILL);
            });
            ASSERT_EQ(run.status, 128 + SIGKILL) << run.err;
            // Both earlier moments are built from the final state. Moving b.dll back gives the one
            // where the new folder exists but is still empty.
            if (killed != "at the end")
                fs::rename(at(folder) / "b.dll", at("b.dll"));
            if (killed == "before the first move") {
                // Removes only an empty folder, so b.dll must have been moved out first. The
                // original can then take its name again, as before the new folder was made.
                fs::remove(at(folder));
                fs::rename(m_scratch / "0" / folder, at(folder));
            }
            auto recovered = recover_moves(m_journal, m_folders);
            ASSERT_THAT(recovered, IsOk());
            ASSERT_TRUE(recovered->has_value());
            EXPECT_EQ((*recovered)->outcome, Recovered::Undone);
            // The loop reuses one tree, so this also ensures that the next round starts from the
            // proper state.
            EXPECT_EQ(snapshot(m_game), before);
        }
    }
}

TEST_F(MovesRecovery, a_journal_it_cannot_follow_is_kept_aside_untouched) {
    auto before = snapshot(m_game);
    // JSON cut off in the middle of a word, as a half-written file would be.
    const std::string broken = "{\"format\":1,\"state\":\"appl";
    // Well formed and marked committed, but its scratch folder is a real mod folder. Completing
    // such a set means deleting the scratch folder, so following it would destroy Mod.
    const std::string hostile = nlohmann::json{
        {"format", 1}, {"state", "committed"}, {"tag", ""},
        {"scratch", (m_game / "Mod").string()}, {"created", nlohmann::json::array()},
        {"steps", nlohmann::json::array()}}.dump();
    fs::path first = m_journal;
    // += lengthens the file name itself, giving moves.json.refused, where /= would add a path
    // component.
    first += ".refused";
    fs::path second = m_journal;
    second += ".refused.1";
    // The order matters: the first case takes the name .refused, which forces the second to
    // .refused.1.
    const std::vector<std::tuple<std::string, std::string, fs::path>> cases{
        {broken, "it cannot be read: ", first},
        {hostile, "its scratch folder '" + (m_game / "Mod").string() + "' is not one of vorlen's own", second},
    };
    for (const auto& [text, reason, kept] : cases) {
        SCOPED_TRACE(text);
        write_file(m_journal, text);
        auto recovered = recover_moves(m_journal, m_folders);
        // A refusal is not an error of recover_moves. It arrives as an outcome with a reason and
        // the kept path, so the caller can report it and carry on.
        ASSERT_THAT(recovered, IsOk());
        ASSERT_TRUE(recovered->has_value());
        EXPECT_EQ((*recovered)->outcome, Recovered::Refused);
        EXPECT_TRUE((*recovered)->reason.starts_with(reason)) << (*recovered)->reason;
        EXPECT_EQ((*recovered)->kept, kept);
        EXPECT_EQ(read_file(kept), text);
        // With the journal gone from its usual place, apply no longer finds an unfinished
        // operation there.
        EXPECT_FALSE(fs::exists(m_journal));
        EXPECT_EQ(snapshot(m_game), before);
    }
}

// Only the format this build writes is read; a number with no int value is no format at all.
TEST(JournalCheck, reads_only_its_own_format) {
    // Values close to a valid 1 in some way: 1.5 must not be cut down to 1, 1e118 fits no int, and
    // "1" is a string.
    for (const char* format : {"2", "1.5", "1e118", "-1", "\"1\"", "null"}) {
        SCOPED_TRACE(format);
        // The other fields are well formed, so the format alone can cause the refusal.
        const std::string text = std::string("{\"format\":") + format +
                                 ",\"state\":\"applying\",\"tag\":\"\",\"scratch\":\"/g/.vorlen-aside\","
                                 "\"created\":[],\"steps\":[]}";
        EXPECT_THAT(read_journal(text), FailsWith("unknown format"));
    }
}

// A journal is followed only when every path lies below a recorded game folder as written and
// its scratch folder is one of vorlen's.
TEST(JournalCheck, accepts_only_vorlen_work_inside_the_game_folders) {
    // Chosen with a space in it, so that the case with " 2" appended yields a sibling that shares
    // the whole text of the name.
    const fs::path game = "/games/Desperados III";
    const fs::path other = "/games/Other";
    const std::string g = game.string();
    struct Case {
        std::string name;
        std::string scratch;
        std::string from;
        std::string to;
        std::string aside; // empty: none
        std::string created;
        std::string error;  // empty: accepted
    };
    // The first three are accepted, and each later one breaks a single rule. Plain text prefixes
    // would not do: "/games/Desperados III/../../home/u/a" begins with the game folder but leads
    // to /home/u/a, and a NUL would end the path early in a system call, leaving the game folder
    // itself.
    const std::vector<Case> cases{
        {"a change inside the game", g + "/.vorlen-aside", g + "/.vorlen-staging/Foo.dll",
         g + "/BepInEx/plugins/Foo.dll", g + "/.vorlen-aside/0/Foo.dll", g + "/BepInEx/plugins", ""},
        {"a switch", g + "/BepInEx/vorlen-disabled/.vorlen-removing-7", g + "/Foo.dll",
         g + "/BepInEx/vorlen-disabled/Foo/Foo.dll", "", g + "/BepInEx/vorlen-disabled", ""},
        {"the other recorded game", "/games/Other/.vorlen-aside", "/games/Other/a", "/games/Other/b", "", "", ""},
        {"scratch in a user folder", "/home/u/Documents", g + "/a", g + "/b", "", "",
         "'/home/u/Documents' lies outside every game folder vorlen has set up"},
        {"scratch not named as vorlen's", g + "/Saves", g + "/a", g + "/b", "", "",
         "its scratch folder '" + g + "/Saves' is not one of vorlen's own"},
        {"scratch variant past the last", g + "/.vorlen-aside-100", g + "/a", g + "/b", "", "",
         "its scratch folder '" + g + "/.vorlen-aside-100' is not one of vorlen's own"},
        {"scratch variant with a leading zero", g + "/.vorlen-aside-01", g + "/a", g + "/b", "", "",
         "its scratch folder '" + g + "/.vorlen-aside-01' is not one of vorlen's own"},
        {"a document moved out", g + "/.vorlen-aside", "/home/u/Documents/letter.odt", g + "/letter.odt", "", "",
         "'/home/u/Documents/letter.odt' lies outside every game folder vorlen has set up"},
        {"up and out with ..", g + "/.vorlen-aside", g + "/a", g + "/../../home/u/a", "", "",
         "'" + g + "/../../home/u/a' holds a '.' or '..' component"},
        {"a folder whose name only begins like the game's", g + "/.vorlen-aside", g + " 2/a", g + "/a", "", "",
         "'" + g + " 2/a' lies outside every game folder vorlen has set up"},
        {"the game folder itself", g + "/.vorlen-aside", g, g + "/.vorlen-aside/0/x", "", "",
         "'" + g + "' lies outside every game folder vorlen has set up"},
        {"aside outside the scratch folder", g + "/.vorlen-aside", g + "/a", g + "/b", g + "/c", "",
         "'" + g + "/c' lies outside its scratch folder '" + g + "/.vorlen-aside'"},
        {"a folder made outside", g + "/.vorlen-aside", g + "/a", g + "/b", "", "/home/u/new",
         "'/home/u/new' lies outside every game folder vorlen has set up"},
        {"a NUL that ends the path at the game folder", g + "/.vorlen-aside", g + "/" + std::string(1, '\0'),
         g + "/b", "", "", "'" + g + "/" + std::string(1, '\0') + "' holds a NUL character"},
        {"a relative path", g + "/.vorlen-aside", "games/Desperados III/a", g + "/b", "", "",
         "'games/Desperados III/a' lies outside every game folder vorlen has set up"},
    };
    // The second list writes the game folder with a trailing slash, which must change neither a
    // verdict nor a message.
    for (const auto& folders : {std::vector<fs::path>{game, other}, std::vector<fs::path>{g + "/", other}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " in " + folders[0].string());
            // A step that puts nothing aside carries null, not an empty string, so aside is
            // replaced only when the case has a path for it.
            nlohmann::json step{{"from", c.from}, {"to", c.to}, {"aside", nullptr}};
            if (!c.aside.empty())
                step["aside"] = c.aside;
            nlohmann::json created = nlohmann::json::array();
            if (!c.created.empty())
                created.push_back(c.created);
            // Undoing moves files back and completing deletes what was put aside, so both states
            // must pass the same path check.
            for (const char* state : {"applying", "committed"}) {
                nlohmann::json text{{"format", 1}, {"state", state}, {"tag", "t"}, {"scratch", c.scratch},
                                    {"created", created}, {"steps", {step}}};
                auto journal = read_journal(text.dump());
                // Reading succeeds even for the forbidden paths: read_journal judges the form and
                // check_journal the places. A caller needs both before acting on a journal.
                ASSERT_THAT(journal, IsOk());
                if (c.error.empty())
                    EXPECT_THAT(check_journal(*journal, folders), IsOk());
                else
                    EXPECT_THAT(check_journal(*journal, folders), FailsWith(c.error));
            }
        }
    }
    // A root recorded as a game folder would let a journal reach everything.
    auto journal = read_journal(nlohmann::json{{"format", 1}, {"state", "committed"}, {"tag", ""},
                                               {"scratch", "/home/.vorlen-aside"},
                                               {"created", nlohmann::json::array()},
                                               {"steps", nlohmann::json::array()}}.dump());
    ASSERT_THAT(journal, IsOk());
    // The scratch name is acceptable and the path does lie below "/", so the refusal rests only on
    // the root not counting as a game folder.
    EXPECT_THAT(check_journal(*journal, std::vector<fs::path>{"/"}),
                FailsWith("'/home/.vorlen-aside' lies outside every game folder vorlen has set up"));
}

} // namespace
} // namespace vorlen
