// Which way a found game is started: the store's address, the executable, or an error for the user.
#include "app/game_launch.h"

#include "support/test_support.h"
#include "utils/paths.h"

namespace vorlen {
namespace {

using testing::FailsWith;
using testing::IsOk;
namespace fs = std::filesystem;

const fs::path kFolder = "/games/Desperados III";
// The executable is named after the game, "Desperados III" plus ".exe", directly in the game
// folder.
const std::string kExe = path_to_utf8(kFolder / "Desperados III.exe");
// The whole text is compared, so the folder in it must stay the same as kFolder.
const std::string kNoWay = "vorlen doesn't know how to start the game in '/games/Desperados III': it "
                           "was not found in a Steam library. Start it the way you installed it.";

// The defaults describe a game that Steam can start; tests override the appid or the name to take
// that way from it.
Game game(std::optional<std::string> appid = "610370", std::string name = "Desperados III") {
    return Game{.id = "Desperados3", .name = std::move(name), .appid = std::move(appid), .recommended_mods = {}};
}

// found_in is free text for the user; "somewhere" turns up again in the Heroic error below.
GameCandidate found(Store store, std::optional<EpicIds> epic = std::nullopt) {
    return GameCandidate{.path = kFolder, .store = store, .found_in = "somewhere", .epic = std::move(epic)};
}

// All three ids consist of letters and digits, so they can go into the launcher address.
const EpicIds kEpicIds{"cbd5b8b8b4ec4e3c8e7f0a2b1c3d4e5f", "9327ca5d08bb4af99017cb458c2f9396", "Calluna"};

// A usable store address comes first, then the executable if executables can run here. The Steam
// row is NotRunnable to show that an address does not depend on that, and the Epic row is Runnable
// to show that the address wins over the executable.
TEST(LaunchWay, each_store_its_own_way) {
    struct Case {
        std::string name;
        Game game;
        std::optional<GameCandidate> candidate;
        Executables executables;
        LaunchWay::Kind kind;
        std::string target;
    };
    // The three ids in their order, joined by "%3A", the percent-encoded colon.
    const std::string epic_uri = "com.epicgames.launcher://apps/cbd5b8b8b4ec4e3c8e7f0a2b1c3d4e5f%3A"
                                 "9327ca5d08bb4af99017cb458c2f9396%3ACalluna?action=launch&silent=true";
    // The rows with unusable ids are all Runnable, since the executable is their way out.
    // "610370&x=1" would add a parameter to the address, and "a/b" or "d?e" would change its path
    // or query.
    const Case cases[] = {
        {"steam", game(), found(Store::Steam), Executables::NotRunnable, LaunchWay::Kind::OpenUri,
         "steam://rungameid/610370"},
        {"epic", game(), found(Store::Epic, kEpicIds), Executables::Runnable, LaunchWay::Kind::OpenUri, epic_uri},
        {"gog", game(), found(Store::Gog), Executables::Runnable, LaunchWay::Kind::StartExecutable, kExe},
        {"no store", game(), std::nullopt, Executables::Runnable, LaunchWay::Kind::StartExecutable, kExe},
        {"the default library", game(), found(Store::Default), Executables::Runnable,
         LaunchWay::Kind::StartExecutable, kExe},
        // Ids that could change the address are not used.
        {"steam without an id", game(std::nullopt), found(Store::Steam), Executables::Runnable,
         LaunchWay::Kind::StartExecutable, kExe},
        {"a steam id that is not a number", game("610370&x=1"), found(Store::Steam), Executables::Runnable,
         LaunchWay::Kind::StartExecutable, kExe},
        {"epic ids with other characters", game(), found(Store::Epic, EpicIds{"a/b", "c", "d?e"}),
         Executables::Runnable, LaunchWay::Kind::StartExecutable, kExe},
        {"epic without ids", game(), found(Store::Epic, EpicIds{"", "c", "d"}), Executables::Runnable,
         LaunchWay::Kind::StartExecutable, kExe},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, as all rows share the same expectations.
        SCOPED_TRACE(c.name);
        auto way = choose_launch(c.game, kFolder, c.candidate, c.executables);
        ASSERT_THAT(way, IsOk());
        EXPECT_EQ(way->kind, c.kind);
        EXPECT_EQ(way->target, c.target);
    }
    // For an address, through carries the launcher's name in words fit for the user.
    EXPECT_EQ(choose_launch(game(), kFolder, found(Store::Steam), Executables::Runnable)->through, "Steam");
    EXPECT_EQ(choose_launch(game(), kFolder, found(Store::Epic, kEpicIds), Executables::Runnable)->through,
              "the Epic Games Launcher");
}

// Without a store address and without runnable executables nothing is left to try. A Steam game
// lacking its appid ends up here too, although the same game falls back to its executable when
// that can run.
TEST(LaunchWay, where_no_way_is_known_the_user_is_told) {
    EXPECT_THAT(choose_launch(game(), kFolder, std::nullopt, Executables::NotRunnable), FailsWith(kNoWay));
    EXPECT_THAT(choose_launch(game(), kFolder, found(Store::Gog), Executables::NotRunnable), FailsWith(kNoWay));
    EXPECT_THAT(choose_launch(game(std::nullopt), kFolder, found(Store::Steam), Executables::NotRunnable),
                FailsWith(kNoWay));
    // Heroic is refused in both cases: a runnable executable must not be used as a fallback for
    // its games.
    for (auto executables : {Executables::Runnable, Executables::NotRunnable}) {
        EXPECT_THAT(choose_launch(game(), kFolder, found(Store::Heroic), executables),
                    FailsWith("Desperados III was installed by Heroic Games Launcher (somewhere), and vorlen "
                              "does not start Heroic's games. Start it from Heroic."));
    }
    // The name becomes a file name, so a backslash in it could lead out of the game folder. It is
    // refused with an error, not shortened to its last part.
    EXPECT_THAT(choose_launch(game(std::nullopt, "..\\Desperados III"), kFolder, std::nullopt, Executables::Runnable),
                FailsWith("Failed to launch the game: '..\\Desperados III.exe' is not a file name"));
}

} // namespace
} // namespace vorlen
