// The Linux platform layer: known folders, files, processes and the helpers it starts.
#include "utils/platform/platform.h"

#include "support/child.h"
#include "support/test_support.h"

#include <chrono>
#include <thread>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace vorlen::platform {
namespace {

using ::testing::ElementsAre;
using testing::FailsWith;
using testing::IsOk;
using testing::read_file;
using testing::ScopedEnv;
using testing::split_nul;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

TEST(KnownFolder, follows_xdg_variables_with_home_defaults) {
    struct Case {
        const char* name;
        const char* xdg;  // value of the folder's XDG variable (null: unset)
        const char* home; // null: unset
        // No value: an error is expected. Empty: the folder's default below the home folder.
        // Anything else is the path itself.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"variable wins", "/xdg/place", "/home/u", "/xdg/place"},
        {"unset falls back to home", nullptr, "/home/u", ""},
        {"empty falls back to home", "", "/home/u", ""},
        {"relative is ignored", "rel/dir", "/home/u", ""},
        {"variable without home", "/xdg/place", nullptr, "/xdg/place"},
        {"nothing to go by", nullptr, nullptr, std::nullopt},
    };
    // For each folder its XDG variable and the default path that belongs to the home "/home/u" of
    // the cases.
    const std::pair<KnownFolder, std::pair<const char*, const char*>> folders[] = {
        {KnownFolder::RoamingAppData, {"XDG_CONFIG_HOME", "/home/u/.config"}},
        {KnownFolder::LocalAppData, {"XDG_DATA_HOME", "/home/u/.local/share"}},
        {KnownFolder::Cache, {"XDG_CACHE_HOME", "/home/u/.cache"}},
    };
    for (const auto& [folder, names] : folders) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(names.first) + ": " + c.name);
            // All three variables are cleared first, so a value from the machine that runs the
            // test cannot leak in. The one under test is then set over that, and the destructors
            // undo both in reverse order.
            ScopedEnv config("XDG_CONFIG_HOME", nullptr), data("XDG_DATA_HOME", nullptr),
                cache("XDG_CACHE_HOME", nullptr);
            ScopedEnv xdg(names.first, c.xdg);
            ScopedEnv home("HOME", c.home);
            auto path = known_folder(folder);
            if (!c.expected) {
                EXPECT_THAT(path, FailsWith("App data directories not supported"));
                continue;
            }
            ASSERT_THAT(path, IsOk());
            // An empty expectation picks the default of the folder at hand, so the same cases
            // serve all three folders.
            EXPECT_EQ(*path, c.expected->empty() ? names.second : *c.expected);
        }
    }
}

TEST(KnownFolder, steam_library_lies_below_home) {
    ScopedEnv home("HOME", "/home/player");
    EXPECT_EQ(default_steam_library(), "/home/player/.local/share/Steam/steamapps/common");
}

// What the troubleshooting text hides and shows.
TEST(KnownFolder, home_user_and_system_for_a_report) {
    {
        ScopedEnv home("HOME", "/home/player");
        EXPECT_EQ(home_folder(), std::filesystem::path("/home/player"));
    }
    // An empty or relative HOME counts as none, since a relative path would depend on the working
    // directory.
    for (const char* unusable : {"", "relative/home"}) {
        ScopedEnv home("HOME", unusable);
        EXPECT_EQ(home_folder(), std::nullopt);
    }
    // The account database is the reference here. getpwuid() returns static storage, so the name
    // is copied into a string at once.
    EXPECT_EQ(user_name(), std::string(::getpwuid(::getuid())->pw_name));
    EXPECT_THAT(os_description(), ::testing::StartsWith("Linux "));
}

TEST(StorePlaces, steam_and_heroic_folders_lie_below_home) {
    ScopedEnv home("HOME", "/home/player");
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    std::vector<std::string> roots;
    for (const auto& root : steam_roots()) {
        roots.push_back(root.path.string());
        // On Linux the place that names a root is the root itself, so both fields hold the same
        // text.
        EXPECT_EQ(root.found_in, root.path.string());
    }
    // ElementsAre also fixes the order, which decides the root a caller tries first.
    EXPECT_THAT(roots, ElementsAre("/home/player/.steam/steam", "/home/player/.local/share/Steam",
                                   "/home/player/.var/app/com.valvesoftware.Steam/.local/share/Steam",
                                   "/home/player/snap/steam/common/.local/share/Steam"));
    EXPECT_THAT(heroic_config_folders(),
                ElementsAre("/home/player/.config/heroic",
                            "/home/player/.var/app/com.heroicgameslauncher.hgl/config/heroic"));
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
        // The variable replaces ".config" for the first folder.
        EXPECT_EQ(heroic_config_folders().front(), "/xdg/heroic");
    }
    // Windows-only places are simply not there.
    EXPECT_FALSE(program_data_folder());
    EXPECT_EQ(registry_text(RegistryRoot::CurrentUser, R"(Software\Valve\Steam)", "SteamPath"), std::nullopt);
    EXPECT_TRUE(registry_subkeys(RegistryRoot::LocalMachine, "SOFTWARE").empty());

    // Shadows the HOME set at the top until the end of the test; without a home there is nothing
    // to build a root from.
    ScopedEnv no_home("HOME", nullptr);
    EXPECT_TRUE(steam_roots().empty());
}

TEST(StorePlaces, path_identity_is_the_resolved_path) {
    TempDir dir;
    std::filesystem::create_directories(dir / "real" / "game");
    // Makes two spellings of one folder, so identity has to come from resolving links and not from
    // comparing text.
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    const std::string identity = path_identity(dir / "real" / "game");
    EXPECT_FALSE(identity.empty());
    EXPECT_EQ(path_identity(dir / "link" / "game"), identity);
    // Combines a link, a ".." and a trailing separator, which the empty last part adds.
    EXPECT_EQ(path_identity(dir / "link" / ".." / "real" / "game" / ""), identity);
    EXPECT_NE(path_identity(dir / "real"), identity);
    // A path that does not exist has no identity and gives an empty string. Two missing paths
    // therefore compare equal, so a caller has to check for empty first.
    EXPECT_EQ(path_identity(dir / "missing"), "");
}

TEST(Files, durable_write_replaces_the_whole_file) {
    TempDir dir;
    // Longer than the new content, so a write that did not drop the old tail would show.
    write_file(dir / "f", "a much longer old content");
    ASSERT_THAT(write_file_durable(dir / "f", "new"), IsOk());
    EXPECT_EQ(read_file(dir / "f"), "new");
    // The parent folder is not created for the caller; its absence is reported.
    EXPECT_THAT(write_file_durable(dir / "missing" / "f", "x"), FailsWith("No such file or directory"));
}

TEST(Files, size_limit_is_an_error_not_a_killed_process) {
    TempDir dir;
    // Runs in a child because the limit stays with the process, and an unprivileged process cannot
    // raise a lowered hard limit again.
    auto run = testing::run_in_child([&] {
        // Soft and hard limit are 4096 bytes, far below the 100000 written. Going over a file size
        // limit raises SIGXFSZ, which kills a process by default, so status 0 shows that the
        // signal does not end it and the write returns an error instead.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto written = write_file_durable(dir / "big", std::string(100000, 'x'));
        std::printf("%s", written ? "ok" : written.error().to_string().c_str());
        auto appended = append_to_file(dir / "log", std::string(100000, 'y'));
        std::printf("|%s", appended ? "ok" : appended.error().to_string().c_str());
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "File too large|File too large");
}

TEST(Files, append_adds_after_existing_content) {
    TempDir dir;
    // The file does not exist yet: the first append creates it.
    ASSERT_THAT(append_to_file(dir / "f", "one\n"), IsOk());
    ASSERT_THAT(append_to_file(dir / "f", "two\n"), IsOk());
    EXPECT_EQ(read_file(dir / "f"), "one\ntwo\n");
}

TEST(Files, move_copy_delete_replace_or_report) {
    TempDir dir;
    write_file(dir / "a", "A");
    write_file(dir / "b", "B");
    ASSERT_THAT(copy_replace(dir / "a", dir / "b"), IsOk());
    EXPECT_EQ(read_file(dir / "b"), "A");
    write_file(dir / "c", "C");
    ASSERT_THAT(move_replace(dir / "c", dir / "b"), IsOk());
    EXPECT_EQ(read_file(dir / "b"), "C");
    EXPECT_FALSE(std::filesystem::exists(dir / "c"));

    write_file(dir / "full" / "inside", "x");
    // The target is a folder, and the move has to fail without touching the source, which the next
    // line checks.
    EXPECT_THAT(move_replace(dir / "b", dir / "full"), FailsWith("Is a directory"));
    EXPECT_EQ(read_file(dir / "b"), "C");
    // delete_file() is for files; a folder is refused, whatever it holds.
    EXPECT_THAT(delete_file(dir / "full"), FailsWith("Is a directory"));
    EXPECT_THAT(delete_file(dir / "nothing"), FailsWith("No such file or directory"));
    ASSERT_THAT(delete_file(dir / "b"), IsOk());
    EXPECT_FALSE(std::filesystem::exists(dir / "b"));
}

TEST(Files, make_executable_adds_exec_where_read_is) {
    TempDir dir;
    write_file(dir / "f", "x");
    ::chmod((dir / "f").c_str(), 0640);
    // 0640 lets owner and group read, so those two gain the execute bit and the rest do not: 0750.
    ASSERT_THAT(make_executable(dir / "f"), IsOk());
    struct stat info {};
    ::stat((dir / "f").c_str(), &info);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0750u);
}

TEST(Files, log_file_is_truncated_and_appended_to) {
    TempDir dir;
    write_file(dir / "log", "old run\n");
    auto first = open_log_file(dir / "log");
    ASSERT_THAT(first, IsOk());
    (*first)->write("one\n");
    // A second instance truncates, and both then write after each other's lines.
    auto second = open_log_file(dir / "log");
    ASSERT_THAT(second, IsOk());
    (*second)->write("two\n");
    (*first)->write("three\n");
    // "old run" went when the first log was opened and "one" when the second was. The first handle
    // stays usable after that and its line follows the second's.
    EXPECT_EQ(read_file(dir / "log"), "two\nthree\n");
    // A folder cannot be opened as a log file, and that is reported as an error.
    EXPECT_FALSE(open_log_file(dir.path()));
}

TEST(Files, a_log_file_opened_to_append_keeps_the_running_instance_lines) {
    TempDir dir;
    auto running = open_log_file(dir / "log");
    ASSERT_THAT(running, IsOk());
    (*running)->write("one\n");
    auto second = open_log_file(dir / "log", LogStart::Append);
    ASSERT_THAT(second, IsOk());
    (*second)->write("two\n");
    // With LogStart::Append the line already written survives the second opening, unlike in the
    // test above.
    EXPECT_EQ(read_file(dir / "log"), "one\ntwo\n");
}

TEST(Files, a_file_lock_is_held_once_until_released) {
    TempDir dir;
    auto first = try_lock_file(dir / "lock");
    ASSERT_THAT(first, IsOk());
    ASSERT_TRUE(*first);
    // The second try comes from the same process, so a lock that belongs to the process as a whole
    // would be granted again here.
    auto second = try_lock_file(dir / "lock");
    ASSERT_THAT(second, IsOk());
    // A lock held elsewhere is a success with an empty value. An error means that the lock file
    // could not be opened, as in the last line of this test.
    EXPECT_FALSE(*second);
    // Dropping the holder releases the lock; there is no separate unlock call.
    first->reset();
    auto third = try_lock_file(dir / "lock");
    ASSERT_THAT(third, IsOk());
    EXPECT_TRUE(*third);
    EXPECT_FALSE(try_lock_file(dir / "missing" / "lock"));
}

TEST(Processes, arguments_reach_the_child_literally) {
    TempDir dir;
    // The script writes its own name and its arguments, separated by NUL bytes, to the file named
    // by its first argument. NUL cannot occur inside an argument, so blanks and quotes survive the
    // splitting.
    write_script(dir / "record", "printf '%s\\0' \"$0\" \"$@\" > \"$1\"");
    auto record = dir / "args";
    // The first entry is the program name, as in argv. The later ones hold blanks, a command
    // substitution, a semicolon and quotes, which a shell in between would split or run.
    std::vector<std::string> args{"record", record.string(), "two words", "$(touch pwned)", "-x;y",
                                  "'\"`"};
    auto process = start_process(dir / "record", args);
    ASSERT_THAT(process, IsOk());
    EXPECT_EQ((*process)->wait(), 0);
    auto seen = split_nul(read_file(record));
    ASSERT_EQ(seen.size(), args.size());
    // Starts at 1 because a script's $0 is the path its interpreter was given, not the name passed
    // as argv[0].
    for (size_t i = 1; i < args.size(); ++i)
        EXPECT_EQ(seen[i], args[i]);
    // Exists only if something ran the "$(touch pwned)" argument as a command.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(Processes, wait_reports_status_and_kill_ends) {
    auto exits = start_process("/bin/sh", {"sh", "-c", "exit 7"});
    ASSERT_THAT(exits, IsOk());
    EXPECT_EQ((*exits)->wait(), 7);
    // The system hands out an exit status once, so the second wait() has to answer from a stored
    // value instead of waiting again.
    EXPECT_EQ((*exits)->wait(), 7);

    auto sleeper = start_process("/bin/sleep", {"sleep", "600"});
    ASSERT_THAT(sleeper, IsOk());
    (*sleeper)->kill();
    // 128 plus the signal number, as shells report it: SIGKILL is 9, so 137.
    EXPECT_EQ((*sleeper)->wait(), 128 + SIGKILL);
    (*sleeper)->kill(); // after reaping: must not signal a reused pid, must not crash

    // A program that cannot be run is an error of the start itself, not a child that ends with
    // some status.
    EXPECT_THAT(start_process("/nonexistent/program", {"program"}), FailsWith("No such file or directory"));
}

TEST(Processes, child_inherits_no_descriptor_beyond_the_standard_three) {
    TempDir dir;
    // Deliberately without O_CLOEXEC, and well above what ls itself opens.
    int opened = ::open(dir.path().c_str(), O_RDONLY);
    ASSERT_GE(opened, 0);
    // Descriptor 100 stands out from the low numbers that ls uses itself, and dup2() leaves it
    // without the close-on-exec flag, so it would pass to a child that does not close it.
    int leaked = ::dup2(opened, 100);
    ::close(opened);
    ASSERT_EQ(leaked, 100);
    auto out = dir / "fds";
    // The argument after the command string becomes $0 of the inner shell, which puts the output
    // path there without quoting it into the command.
    auto process = start_process("/bin/sh", {"sh", "-c", "ls /proc/self/fd > \"$0\"", out.string()});
    ASSERT_THAT(process, IsOk());
    (*process)->wait();
    ::close(leaked);
    // ls prints one number per line, so the newline is part of the text searched for.
    EXPECT_THAT(read_file(out), ::testing::Not(::testing::HasSubstr(std::to_string(leaked) + "\n")));
}

// Counts the children of this process that have ended but were not reaped, by reading the state
// and parent from the stat file of each /proc entry.
int zombie_children() {
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string stat = read_file(entry.path() / "stat");
        // The line reads "pid (name) state parent ...". The name may hold blanks and parentheses
        // itself, so the fields are read from after the last ')'.
        size_t close = stat.rfind(')');
        // Skips entries that are not processes and processes that ended since the listing.
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && state == 'Z' &&
            parent == ::getpid())
            ++zombies;
    }
    return zombies;
}

TEST(Processes, detached_and_dropped_children_leave_no_zombie) {
    ASSERT_THAT(start_detached("/bin/true", {"true"}), IsOk());
    {
        // The handle goes out of scope without wait(), so nobody in the test collects the child;
        // the platform layer has to.
        auto dropped = start_process("/bin/true", {"true"});
        ASSERT_THAT(dropped, IsOk());
    }
    int zombies = 0;
    // Reaping happens on a background thread: give it a moment, however slow the machine.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Up to 200 rounds of 25 milliseconds, five seconds at most, and the loop ends as soon as
        // no zombie is left.
        zombies = zombie_children();
        if (zombies == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(zombies, 0);
}

TEST(Processes, a_detached_child_starts_in_the_given_folder) {
    TempDir dir;
    std::filesystem::create_directory(dir / "game folder");
    write_script(dir / "where", "pwd > \"$1\"");
    // An absolute path, because the child runs in another folder and a relative one would be
    // resolved there.
    const auto record = dir / "pwd";
    ASSERT_THAT(start_detached_in(dir / "where", {"where", record.string()}, dir / "game folder"), IsOk());
    // Waits for content and not for the file: the shell creates it empty before pwd writes to it.
    // The limit is ten seconds.
    for (int attempt = 0; attempt < 400 && read_file(record).empty(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(read_file(record), (dir / "game folder").string() + "\n");
    // A missing start folder has to come back as an error from the call, although the child is
    // detached.
    EXPECT_FALSE(start_detached_in(dir / "where", {"where", record.string()}, dir / "missing"));
}

TEST(Path, finds_only_executable_files) {
    TempDir dir;
    // Three entries of one name, and the first two must be passed over: a file without the execute
    // bit, then a folder, which does have one.
    write_file(dir / "a" / "tool", "not executable");
    std::filesystem::create_directories(dir / "b" / "tool");
    write_script(dir / "c" / "tool", "exit 0");
    // The double colon leaves an empty PATH entry between the first two, which must not end or
    // upset the search.
    std::string path = (dir / "a").string() + "::" + (dir / "b").string() + ":" + (dir / "c").string();
    ScopedEnv env_path("PATH", path.c_str());
    EXPECT_EQ(find_on_path("tool"), dir / "c" / "tool");
    EXPECT_EQ(find_on_path("absent"), std::nullopt);
    // A name with a slash is a path and not a command name, so it finds nothing.
    EXPECT_EQ(find_on_path("c/tool"), std::nullopt);
}

TEST(Path, chromium_candidates_keep_the_preferred_order) {
    TempDir dir;
    // Created in a different order from the expected one, so the result cannot merely follow the
    // order of creation.
    for (auto name : {"brave-browser", "google-chrome", "chromium"})
        write_script(dir / name, "exit 0");
    ScopedEnv env_path("PATH", dir.path().c_str());
    EXPECT_THAT(chromium_candidates(),
                ElementsAre(dir / "chromium", dir / "google-chrome", dir / "brave-browser"));
}

// A stand-in for a helper program: records its arguments, prints $STAND_IN_OUTPUT (and
// $STAND_IN_ERROR on standard error) and exits with $STAND_IN_EXIT.
class StandIn : public ::testing::Test {
protected:
    // Writes the script under the given name. Its behaviour comes from environment variables at
    // run time, so a test can change output and exit status without installing it again. Each run
    // replaces the record of the one before, and the exit status is 0 unless set.
    void install(const char* name) {
        write_script(m_dir / name, "printf '%s\\0' \"$@\" > \"" + (m_dir / "args").string() +
                                       "\"\nprintf '%s' \"$STAND_IN_OUTPUT\"\nprintf '%s' \"$STAND_IN_ERROR\" >&2"
                                       "\nexit \"${STAND_IN_EXIT:-0}\"");
    }
    std::vector<std::string> recorded() { return split_nul(read_file(m_dir / "args")); }
    // Tells whether the helper was started at all, which the absence of an answer alone does not
    // show.
    bool ran() { return std::filesystem::exists(m_dir / "args"); }

    // Has to be declared before m_path, whose initializer uses it.
    TempDir m_dir;
    // PATH holds this folder and nothing else, so a real zenity or xdg-open on the machine is
    // never found.
    ScopedEnv m_path{"PATH", m_dir.path().c_str()};
    ScopedEnv m_display{"DISPLAY", ":99"};
    ScopedEnv m_wayland{"WAYLAND_DISPLAY", nullptr};
};

using Zenity = StandIn;

TEST_F(Zenity, message_box_arguments) {
    install("zenity");
    struct Case {
        const char* name;
        MessageBoxSpec spec;
        std::vector<std::string> args;
    };
    // The texts are picked to be misread: --no-markup keeps "<b>" as plain text, and
    // "--text=--help" is one argument, so the text cannot act as an option. A NUL would end an
    // argument early and is replaced by U+FFFD, the bytes EF BF BD. The "b" after it is a literal
    // of its own, since the hex escape would otherwise take it as a further digit.
    const Case cases[] = {
        {"error box",
         {"Error", "line one\nline <b>two</b>", Buttons::Ok, Icon::Error},
         {"--error", "--no-markup", "--title=Error", "--text=line one\nline <b>two</b>"}},
        {"info box", {"T", "x", Buttons::Ok, Icon::Info}, {"--info", "--no-markup", "--title=T", "--text=x"}},
        {"warning box",
         {"T", "x", Buttons::Ok, Icon::Warning},
         {"--warning", "--no-markup", "--title=T", "--text=x"}},
        {"question preselecting yes",
         {"Q", "--help", Buttons::YesNo, Icon::Question, Answer::Yes},
         {"--question", "--no-markup", "--title=Q", "--text=--help"}},
        {"question preselecting no",
         {"Q", "sure?", Buttons::YesNo, Icon::Question, Answer::No},
         {"--question", "--no-markup", "--title=Q", "--text=sure?", "--default-cancel"}},
        {"nul in a text",
         {std::string("a\0b", 3), "x", Buttons::Ok, Icon::Error},
         {"--error", "--no-markup", "--title=a\xEF\xBF\xBD" "b", "--text=x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = native_message_box(c.spec);
        EXPECT_EQ(answer, c.spec.buttons == Buttons::Ok ? Answer::Ok : Answer::Yes);
        EXPECT_EQ(recorded(), c.args);
    }
}

TEST_F(Zenity, exit_codes_give_the_answer) {
    install("zenity");
    struct Case {
        const char* exit;
        Buttons buttons;
        std::optional<Answer> answer;
    };
    // Status 1 is No for a question, but still Ok for a box with one button, where closing the
    // window says nothing else. Other values, such as 5 or 255, give no answer, so a caller can
    // fall back to something else.
    const Case cases[] = {
        {"0", Buttons::YesNo, Answer::Yes}, {"1", Buttons::YesNo, Answer::No},
        {"5", Buttons::YesNo, std::nullopt}, {"0", Buttons::Ok, Answer::Ok},
        {"1", Buttons::Ok, Answer::Ok},      {"255", Buttons::Ok, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("exit ") + c.exit);
        ScopedEnv exit("STAND_IN_EXIT", c.exit);
        EXPECT_EQ(native_message_box({"T", "x", c.buttons, Icon::Question, Answer::Yes}), c.answer);
    }
}

TEST_F(Zenity, no_display_or_no_zenity_is_unavailable) {
    install("zenity");
    {
        ScopedEnv display("DISPLAY", nullptr);
        EXPECT_EQ(native_message_box({"T", "x", Buttons::YesNo}), std::nullopt);
        EXPECT_EQ(native_folder_chooser("T", "/").outcome, ChooserOutcome::Unavailable);
        // With no display the helper is not started, so no record was written.
        EXPECT_FALSE(ran());
    }
    {
        ScopedEnv display("DISPLAY", nullptr);
        // Either variable is enough: Wayland alone lets the dialog be shown.
        ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
        EXPECT_EQ(native_message_box({"T", "x", Buttons::YesNo}), Answer::Yes);
    }
    std::filesystem::remove(m_dir / "zenity");
    EXPECT_EQ(native_message_box({"T", "x", Buttons::YesNo}), std::nullopt);
}

// With a display that cannot be opened, zenity exits with 1 as if "No" or "Cancel" had been
// chosen; only its standard error tells that nothing was shown.
TEST_F(Zenity, a_display_that_cannot_be_opened_is_unavailable) {
    install("zenity");
    // The status alone would read as No or Cancelled.
    ScopedEnv exit("STAND_IN_EXIT", "1");
    ScopedEnv error("STAND_IN_ERROR", "Authorization required, but no authorization protocol specified\n\n"
                                      "(zenity:8289): Gtk-WARNING **: 07:47:33.673: cannot open display: :99\n");
    EXPECT_EQ(native_message_box({"T", "x", Buttons::Ok, Icon::Info}), std::nullopt);
    EXPECT_EQ(native_message_box({"T", "x", Buttons::YesNo, Icon::Question, Answer::Yes}), std::nullopt);
    EXPECT_EQ(native_folder_chooser("T", "/").outcome, ChooserOutcome::Unavailable);

    // Replaces the text above with a harmless message. Output on standard error by itself must not
    // discard an answer, so status 1 is No and Cancelled again.
    ScopedEnv other("STAND_IN_ERROR", "(zenity:1): Gtk-Message: GtkDialog mapped without a transient parent\n");
    EXPECT_EQ(native_message_box({"T", "x", Buttons::YesNo, Icon::Question, Answer::Yes}), Answer::No);
    EXPECT_EQ(native_folder_chooser("T", "/").outcome, ChooserOutcome::Cancelled);
}

TEST_F(Zenity, folder_chooser) {
    install("zenity");
    {
        // The newline that zenity adds has to go from the result, while the blank inside the path
        // stays.
        ScopedEnv output("STAND_IN_OUTPUT", "/games/Desperados III\n");
        auto chosen = native_folder_chooser("Browse directory", "/games");
        EXPECT_EQ(chosen.outcome, ChooserOutcome::Chosen);
        EXPECT_EQ(chosen.path, "/games/Desperados III");
        // The start folder gets a trailing slash, which marks it as a folder to open in rather
        // than an entry to select in its parent.
        EXPECT_THAT(recorded(), ElementsAre("--file-selection", "--directory", "--title=Browse directory",
                                            "--filename=/games/"));
    }
    EXPECT_THAT(native_folder_chooser("B", "").outcome, ChooserOutcome::Cancelled); // no output
    // An empty start folder leaves the --filename option out altogether.
    EXPECT_THAT(recorded(), ElementsAre("--file-selection", "--directory", "--title=B"));
    ScopedEnv exit1("STAND_IN_EXIT", "1");
    EXPECT_EQ(native_folder_chooser("B", "/x/").outcome, ChooserOutcome::Cancelled);
    // A slash that is already there is not doubled.
    EXPECT_THAT(recorded(), ::testing::Contains("--filename=/x/"));
    ScopedEnv exit5("STAND_IN_EXIT", "5");
    // A status that is neither 0 nor 1 means that the dialog did not work, so it is not taken for
    // a choice of the user.
    EXPECT_EQ(native_folder_chooser("B", "/x").outcome, ChooserOutcome::Unavailable);
}

using XdgOpen = StandIn;

TEST_F(XdgOpen, opens_urls_and_folders_detached) {
    install("xdg-open");
    ASSERT_THAT(open_url("http://127.0.0.1:8080/"), IsOk());
    // Detached: wait for the stand-in to have written its record.
    for (int i = 0; i < 400 && recorded().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_THAT(recorded(), ElementsAre("http://127.0.0.1:8080/"));

    // The old record must go first, or the wait below would end at once on the arguments of the
    // previous call.
    std::filesystem::remove(m_dir / "args");
    ASSERT_TRUE(open_in_file_manager(m_dir.path()));
    for (int i = 0; i < 400 && recorded().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_THAT(recorded(), ElementsAre(m_dir.path().string()));
}

TEST_F(XdgOpen, missing_xdg_open_is_named) {
    // Nothing was installed in this test, so PATH leads to an empty folder.
    EXPECT_THAT(open_url("http://x/"), FailsWith("xdg-open was not found on PATH"));
    auto opened = open_in_file_manager(m_dir.path());
    ASSERT_FALSE(opened);
    // Tells a missing helper apart from other failures by kind; the wrapped error has the same
    // text as for open_url().
    EXPECT_EQ(opened.error().kind, FileManagerError::Kind::StartFailed);
    EXPECT_EQ(opened.error().error.to_string(), "xdg-open was not found on PATH");
}

} // namespace
} // namespace vorlen::platform
