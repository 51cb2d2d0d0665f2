// The troubleshooting text's home folder and user name rule.
#include "app/troubleshooting.h"

#include <gtest/gtest.h>

namespace vorlen {
namespace {

// Runs hide_home over a table of homes and texts. The home folder becomes a tilde only as a whole
// path, with either slash; elsewhere the user name is masked only as a full path component, so
// plain prose keeps it.
TEST(HideHome, writes_the_home_folder_as_a_tilde_and_hides_the_user_name) {
    struct Case {
        const char* home;
        const char* text;
        const char* shown;
    };
    // A home of "/" must not turn leading slashes into tildes: "/usr/alice" only has its name
    // masked.
    const Case cases[] = {
        {"/home/alice", "Folder: /home/alice/Games/D3", "Folder: ~/Games/D3"},
        {"/home/alice/", "'/home/alice' and /home/alice", "'~' and ~"},
        {"/home/alice", "at Z:\\home\\alice\\steam\\x.dll", "at ~\\steam\\x.dll"},
        {"/home/alice", "z:/HOME/alice/x", "~/x"},
        {"/home/alice", "/home/alicex/y", "/home/alicex/y"},
        {"/home/alice", "/var/home/alice/x", "/var/home/<user>/x"},
        {"/home/alice", "/mnt/alice/games and alice wrote this", "/mnt/<user>/games and alice wrote this"},
        {"C:\\Users\\Alice", "c:\\users\\alice\\AppData, C:/Users/Alice/x", "~\\AppData, ~/x"},
        {"/", "/usr/alice", "/usr/<user>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hide_home(c.text, std::filesystem::path(c.home), std::string("alice")), c.shown);
    }
    // Without a home or a name, the text stays unchanged.
    EXPECT_EQ(hide_home("/home/alice/x", std::nullopt, std::nullopt), "/home/alice/x");
}

} // namespace
} // namespace vorlen
