// The platform layer on Windows, checked on a real Win32 (wine here, Windows on a Windows
// machine): text conversion, the command line through a real child process, exit codes, handle
// inheritance, known folders, file operations and the log file's sharing. Built and run by
// scripts/cross-windows.sh; the same program runs in one call as several kinds of child (below).
#include "utils/platform/platform.h"

#include "utils/paths.h"

#include <optional>

#include "support/test_support.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vorlen;
using namespace vorlen::platform;
using vorlen::testing::FailsWith;
using vorlen::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The buffer holds 32768 wide characters, room for the longest path Windows handles, so one call
// is enough. GetModuleFileNameW returns the length without the terminator, and the resize cuts the
// buffer to it; left at full size, the path would carry thousands of NULs. On failure the length
// is 0 and the path comes back empty.
fs::path this_executable() {
    std::wstring buffer(32768, L'\0');
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return buffer;
}

// Writes two lower-case digits per byte, so an argument that holds line feeds, quotes or broken
// UTF-8 still fits on one line of a child's report. The bytes C3 BC become "c3bc", and an empty
// argument becomes an empty line. No output can read "end", the report's last line, since "n" is
// not a hex digit.
std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (char ch : bytes) {
        // Where char is signed, the byte C3 is -61, and shifting that right by 4 gives -4, an
        // index before the table; as unsigned it is 195 and gives 12 and 3, hence "c3".
        const auto c = static_cast<unsigned char>(ch);
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

// The inverse of hex(): "c3bc" gives the two bytes C3 BC. A single digit left over at the end is
// ignored, and a pair that does not start with a hex digit makes std::stoi throw.
std::string unhex(std::string_view text) {
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    return bytes;
}

// Reads with every sharing mode, as another program reading our log would.
std::optional<std::string> read_shared(const fs::path& path) {
    // Windows checks sharing in both directions: this open succeeds only if our flags also admit
    // the access that handles already open have. Without FILE_SHARE_WRITE it would fail as long as
    // a log is still open for writing.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A missing file and a refused open both give nothing, which lets wait_for_file() poll for a
    // file that does not exist yet.
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    // At the end of the file ReadFile still succeeds but delivers 0 bytes, so the loop needs both
    // conditions to stop.
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    ::CloseHandle(file);
    return text;
}

// Puts a file in place with plain Win32 calls, independent of the platform functions under test.
// Missing parent folders are created and an existing file is emptied first. The ASSERT leaves only
// this helper when the open fails; the calling test carries on.
void write_plain(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

// Non-ASCII on purpose: every path below goes through the UTF-8 <-> UTF-16 conversions.
class TempFolder {
public:
    TempFolder() {
        // The random number keeps runs apart that follow each other or overlap. In the name, C3 BC
        // is a two-byte letter and F0 9F 98 80 a character beyond U+FFFF, which takes a surrogate
        // pair in UTF-16, so both conversions meet their harder case.
        std::random_device random;
        m_path = fs::temp_directory_path() /
                 path_from_utf8("vorlen-win-\xC3\xBC\xF0\x9F\x98\x80-" + std::to_string(random()));
        fs::create_directories(m_path);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor; what
    // cannot be deleted stays behind. Declare the folder before any handle on a file in it: locals
    // are destroyed in reverse order, and Windows does not remove a file that is open without
    // delete sharing.
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }
    fs::path operator/(std::string_view utf8) const { return m_path / path_from_utf8(utf8); }

private:
    fs::path m_path;
};

// Sets a variable of this process for as long as the object lives, then puts the earlier value
// back; a null value removes the variable. Two objects may cover the same name in one scope, since
// the later one is destroyed first and restores what the earlier one had set. Children started
// meanwhile can inherit the change.
class ScopedWideEnv {
public:
    ScopedWideEnv(const wchar_t* name, const wchar_t* value) : m_name(name) {
        wchar_t buffer[32768];
        DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
        // A result of 0 stands for a variable that is undefined or empty, and 32768 or more for a
        // value that did not fit. In these cases m_old stays without a value and the destructor
        // removes the variable.
        if (length > 0 && length < 32768)
            m_old = std::wstring(buffer, length);
        ::SetEnvironmentVariableW(name, value);
    }
    ~ScopedWideEnv() { ::SetEnvironmentVariableW(m_name.c_str(), m_old ? m_old->c_str() : nullptr); }

private:
    std::wstring m_name;
    std::optional<std::wstring> m_old;
};

// Waits for a file that a detached child writes; the bound only keeps a broken run from hanging.
std::optional<std::string> wait_for_file(const fs::path& path) {
    // 600 rounds of 100 ms make 60 seconds.
    for (int i = 0; i < 600; ++i) {
        // The file can be seen before the child has finished writing it, so its mere existence is
        // not enough. Only the closing "end" line shows that the report is complete.
        if (auto text = read_shared(path); text && text->ends_with("end\n"))
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// What a child saw: its executable's path, then its arguments.
struct Echo {
    // The path as current_executable() gave it in the child, or "?" if that call failed.
    std::string executable;
    // Includes the program name from the command line as the first entry, so a test compares it
    // with the full list it passed to the start function.
    std::vector<std::string> args;
};

// Takes a report as echo_text() writes it, with a line feed after every line. "613a", an empty
// line, "78" and "end" give the executable "a:" and the arguments "" and "x". Complete lines
// without a closing "end" give nothing, so a report that was broken off is not mistaken for one
// with fewer arguments.
std::optional<Echo> parse_echo(const std::string& text) {
    Echo echo;
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line == "end")
            return echo;
        if (first)
            echo.executable = unhex(line);
        else
            echo.args.push_back(unhex(line));
        first = false;
    }
    return std::nullopt;
}

// Builds the report inside the child. arguments() gets no argc or argv here, so the list has to
// come from the process's own command line, which is the path the argument tests want to exercise.
std::string echo_text() {
    auto exe = current_executable();
    std::string text = hex(exe ? path_to_utf8(*exe) : "?") + "\n";
    for (const auto& arg : arguments(0, nullptr))
        text += hex(arg) + "\n";
    return text + "end\n";
}

// ---- the kinds of child ----------------------------------------------------------------------

// Returns the exit status when this process was started as a child, else nothing.
std::optional<int> run_as_child(const std::vector<std::string>& args) {
    const fs::path exe = this_executable();
    // This check comes before the one for "--child-" because the file manager function passes a
    // folder and no mode; the copy can be told apart only by its file name.
    if (exe.filename() == L"explorer.exe") {
        // Standing in for the file manager: report what we were given inside the folder.
        if (args.size() == 2)
            (void)write_file_durable(path_from_utf8(args[1]) / L"explorer-args.txt", echo_text());
        return 0;
    }
    // An ordinary test run gets here with no arguments or with googletest's own flags. Those don't
    // begin with "--child-", so nothing is returned and main() goes on to the tests.
    if (args.size() < 2 || !args[1].starts_with("--child-"))
        return std::nullopt;
    const std::string& mode = args[1];
    // Further arguments are allowed because they are the payload: echo_text() reports the whole
    // list, this mode and the file name included. Status 2 tells the parent that the report could
    // not be written.
    if (mode == "--child-echo" && args.size() >= 3)
        return write_file_durable(path_from_utf8(args[2]), echo_text()) ? 0 : 2;
    if (mode == "--child-exit" && args.size() == 3)
        exit_now(std::stoi(args[2]));
    // Two minutes outlast the kill in the test by far, yet a child that nobody kills still ends by
    // itself. It would then return 0, not the 1 that the test expects after a kill.
    if (mode == "--child-sleep") {
        ::Sleep(120000);
        return 0;
    }
    if (mode == "--child-handle" && args.size() == 3) {
        // An inherited handle has the same numeric value in the child as in the parent, so the
        // number from the command line is all that is needed to look for it here.
        auto handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(args[2])));
        DWORD flags = 0;
        // GetHandleInformation succeeds only if the value names an open handle in this process.
        // The 7 differs from the 2 and 3 used elsewhere in this function, so the parent can tell
        // an inherited handle from a child that was called wrongly.
        return ::GetHandleInformation(handle, &flags) ? 7 : 0;
    }
    // An unknown mode or a wrong number of arguments ends here, so a mistyped call shows up as
    // status 3 in the parent's wait().
    return 3;
}

// ---- the tests -------------------------------------------------------------------------------

TEST(WindowsText, environment_values_arrive_as_utf8) {
    // Win32 returns length 0 both for an empty variable and for an undefined one, and only the
    // last error tells them apart; env() has to keep the two distinct, as "" and nothing. In the
    // last value, D800 is the first half of a surrogate pair without its second half, and it must
    // arrive as U+FFFD, the bytes EF BF BD.
    ScopedWideEnv text(L"VORLEN_WT_TEXT", L"caf\u00e9 \U0001F600");
    ScopedWideEnv empty(L"VORLEN_WT_EMPTY", L"");
    ScopedWideEnv missing(L"VORLEN_WT_MISSING", nullptr);
    ScopedWideEnv lone(L"VORLEN_WT_LONE", L"a\xD800z");
    EXPECT_EQ(env("VORLEN_WT_TEXT"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(env("VORLEN_WT_EMPTY"), "");
    EXPECT_EQ(env("VORLEN_WT_MISSING"), std::nullopt);
    // Not UTF-16: replaced, not dropped.
    EXPECT_EQ(env("VORLEN_WT_LONE"), "a\xEF\xBF\xBDz");

    // 5000 characters are far more than MAX_PATH (260), so a reader with a fixed buffer of that
    // size would cut the value or lose it.
    std::wstring long_value(5000, L'x');
    ScopedWideEnv big(L"VORLEN_WT_LONG", long_value.c_str());
    EXPECT_EQ(env("VORLEN_WT_LONG"), std::string(5000, 'x'));
}

// A copy of this program runs as the child: start_process() joins the arguments into one command
// line, the child splits it again and writes what it got as hex, and the test compares the two
// lists. Any mistake in quoting shifts, merges or changes an entry.
TEST(WindowsArguments, survive_the_command_line_and_arrive_as_utf8) {
    TempFolder temp;
    // A program name with a blank and non-ASCII letters, as under "Program Files".
    const fs::path program = temp / "dir with space\\pr\xC3\xB8gram \xC3\xBC.exe";
    fs::create_directories(program.parent_path());
    // CopyFileW creates no folders, so the parent has to exist before this call.
    ASSERT_TRUE(::CopyFileW(this_executable().c_str(), program.c_str(), FALSE));
    const fs::path echo_file = temp / "echo.txt";

    // Windows hands a child one single string, so each argument must be quoted such that splitting
    // restores it. Backslashes count as they stand except before a quote: "trailing space\" needs
    // its last backslash doubled inside the quotes, or it would escape the closing quote and
    // swallow what follows. Two backslashes and a quote, as in the eleventh case, have to be sent
    // as five backslashes and the quote. An empty argument survives only as a pair of quotes.
    const std::vector<std::string> cases = {
        "",
        "plain",
        "with space",
        "tab\there",
        "quote\"inside",
        "\"",
        "\"\"",
        "trailing\\",
        "trailing space\\",
        "two\\\\",
        "back\\\\\"quote",
        "\\\\server\\share\\",
        "C:\\Program Files (x86)\\Steam\\steamapps\\common\\",
        "--app=http://127.0.0.1:8080/",
        "ends with quote\"",
        "\xC3\xBC\xF0\x9F\x98\x80",
        "  leading and trailing  ",
    };
    // The program's path is passed twice, once as the file to start and once here as the first
    // argument, which by convention is the program's own name.
    std::vector<std::string> args = {path_to_utf8(program), "--child-echo", path_to_utf8(echo_file)};
    args.insert(args.end(), cases.begin(), cases.end());
    // Not UTF-8: replaced on the way, not dropped.
    args.push_back("bad\xFFutf8");

    auto process = start_process(program, args);
    ASSERT_THAT(process, IsOk());
    // The report is complete only after the child has ended, so the wait must come before the
    // read. Status 0 also confirms that the child could write its file.
    EXPECT_EQ((*process)->wait(), 0);

    auto text = read_shared(echo_file);
    ASSERT_TRUE(text);
    auto echo = parse_echo(*text);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->executable, path_to_utf8(program));
    // The child reports everything it was given, so the expected list starts with the program and
    // the mode too. Only the last entry differs: FF can't occur in UTF-8 and comes back as U+FFFD.
    std::vector<std::string> expected = args;
    expected.back() = "bad\xEF\xBF\xBDutf8";
    EXPECT_THAT(echo->args, ElementsAreArray(expected));
}

// Neither input can be expressed on a command line. The line ends at the first NUL, so the
// argument would arrive as "a"; the explicit length 3 keeps the NUL in the test's string in the
// first place. In the program name a backslash does not escape a quote, so a quote inside it has
// no spelling.
TEST(WindowsArguments, a_nul_or_a_quoted_program_name_is_refused) {
    const fs::path exe = this_executable();
    EXPECT_THAT(start_process(exe, {path_to_utf8(exe), std::string("a\0b", 3)}), Not(IsOk()));
    EXPECT_THAT(start_process(exe, {"quote\"name", "--child-exit", "0"}), Not(IsOk()));
}

// The status travels as text to the child, through exit_now() there, and back through wait().
// Windows keeps exit codes as unsigned 32-bit numbers, so the negative one comes back right only
// if it is turned into a signed int again.
TEST(WindowsProcess, exit_statuses_come_back_including_minus_one) {
    const fs::path exe = this_executable();
    for (int status : {0, 3, -1}) {
        SCOPED_TRACE(status);
        auto process = start_process(exe, {path_to_utf8(exe), "--child-exit", std::to_string(status)});
        ASSERT_THAT(process, IsOk());
        // -1 is the exit code 0xFFFFFFFF.
        EXPECT_EQ((*process)->wait(), status);
    }
}

TEST(WindowsProcess, kill_ends_a_running_child) {
    const fs::path exe = this_executable();
    auto process = start_process(exe, {path_to_utf8(exe), "--child-sleep"});
    ASSERT_THAT(process, IsOk());
    (*process)->kill();
    // The sleeping child would end with 0 by itself, so the 1 shows that the kill ended it.
    // Calling wait() first also makes sure that the second kill meets a process that is already
    // gone.
    EXPECT_EQ((*process)->wait(), 1);
    (*process)->kill(); // already ended: nothing happens
}

TEST(WindowsProcess, a_child_inherits_no_handle_but_the_standard_ones) {
    TempFolder temp;
    // The TRUE makes the handle inheritable. With an ordinary handle the test would pass even if
    // start_process() handed down every inheritable handle.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const fs::path file = temp / "held.txt";
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const fs::path exe = this_executable();
    const auto value = std::to_string(reinterpret_cast<uintptr_t>(handle));
    // Handles are inherited at the moment a process is created, so ours must still be open during
    // this call and may be closed right after it.
    auto process = start_process(exe, {path_to_utf8(exe), "--child-handle", value});
    ::CloseHandle(handle);
    ASSERT_THAT(process, IsOk());
    EXPECT_EQ((*process)->wait(), 0) << "the child could use our handle " << value;
}

TEST(WindowsProcess, a_missing_program_fails_with_the_system_text) {
    TempFolder temp;
    const fs::path missing = temp / "missing.exe";
    auto process = start_process(missing, {path_to_utf8(missing)});
    ASSERT_THAT(process, Not(IsOk()));
    // Windows ends its message texts with a line break, which must not reach our error. The next
    // check makes sure that the message is more than a bare error code.
    EXPECT_THAT(process.error().to_string(), Not(HasSubstr("\n")));
    EXPECT_FALSE(process.error().to_string().starts_with("Error 0x")) << process.error().to_string();
}

TEST(WindowsProcess, a_detached_child_runs_on_its_own) {
    TempFolder temp;
    const fs::path exe = this_executable();
    const fs::path echo_file = temp / "detached.txt";
    ASSERT_THAT(start_detached(exe, {path_to_utf8(exe), "--child-echo", path_to_utf8(echo_file), "x y"}),
                IsOk());
    // A detached start gives back no process to wait for, so the report file is the only sign of
    // the child. The argument "x y" checks that this way of starting quotes its arguments as well.
    auto text = wait_for_file(echo_file);
    ASSERT_TRUE(text) << "the detached child never wrote its file";
    auto echo = parse_echo(*text);
    ASSERT_TRUE(echo);
    EXPECT_THAT(echo->args, ElementsAre(path_to_utf8(exe), "--child-echo", path_to_utf8(echo_file), "x y"));
}

TEST(WindowsFolders, known_folders_are_the_application_data_folders) {
    auto roaming = known_folder(KnownFolder::RoamingAppData);
    auto local = known_folder(KnownFolder::LocalAppData);
    auto cache = known_folder(KnownFolder::Cache);
    ASSERT_THAT(roaming, IsOk());
    ASSERT_THAT(local, IsOk());
    ASSERT_THAT(cache, IsOk());
    // The shell's own variables name the same folders.
    EXPECT_EQ(fs::path(*roaming), path_from_utf8(env("APPDATA").value_or("?")));
    // If a variable is not set, "?" takes its place. It can't be part of a Windows path, so the
    // comparison fails cleanly instead of throwing.
    EXPECT_EQ(fs::path(*local), path_from_utf8(env("LOCALAPPDATA").value_or("?")));
    EXPECT_EQ(*cache, *local);
    EXPECT_NE(*roaming, *local);
}

TEST(WindowsFolders, fixed_answers) {
    EXPECT_EQ(os(), Os::Windows);
    EXPECT_EQ(os_name(), "windows");
    EXPECT_EQ(default_steam_library(), fs::path(LR"(C:\Program Files (x86)\Steam\steamapps\common)"));
    EXPECT_FALSE(is_root());
    EXPECT_THAT(make_executable(this_executable()), IsOk());
}

// Compares the platform function with the direct Win32 call in this_executable().
TEST(WindowsFolders, current_executable_is_this_program) {
    auto exe = current_executable();
    ASSERT_THAT(exe, IsOk());
    EXPECT_EQ(*exe, this_executable());
}

TEST(WindowsFiles, write_copy_move_and_delete_with_unicode_names) {
    TempFolder temp;
    const fs::path a = temp / "\xC3\xA4 one.json";
    const fs::path b = temp / "\xF0\x9F\x98\x80 two.json";

    // The longer text goes first: written over without truncating, the file would read "shortger
    // first text".
    ASSERT_THAT(write_file_durable(a, "a longer first text"), IsOk());
    ASSERT_THAT(write_file_durable(a, "short"), IsOk());
    EXPECT_EQ(read_shared(a), "short"); // truncated, not overlaid

    // The target already exists and is longer than the source, so the copy has to replace it and
    // leave nothing of the old end behind.
    write_plain(b, "an older and longer target");
    ASSERT_THAT(copy_replace(a, b), IsOk());
    EXPECT_EQ(read_shared(b), "short");
    EXPECT_EQ(read_shared(a), "short");

    // After the copy both files hold "short". The new text makes sure that b's content afterwards
    // can only come from the move.
    ASSERT_THAT(write_file_durable(a, "moved"), IsOk());
    ASSERT_THAT(move_replace(a, b), IsOk());
    EXPECT_EQ(read_shared(b), "moved");
    EXPECT_FALSE(fs::exists(a));

    ASSERT_THAT(delete_file(b), IsOk());
    EXPECT_FALSE(fs::exists(b));
}

// Drops the log object and keeps only success or error, so that opening a log fits into the table
// of results below.
Result<void> opened_log(const fs::path& path) {
    auto log = open_log_file(path);
    if (!log)
        return std::unexpected(log.error());
    return {};
}

TEST(WindowsFiles, failures_carry_the_system_text) {
    TempFolder temp;
    const fs::path missing = temp / "missing.txt";
    const fs::path folder = temp / "a folder";
    fs::create_directories(folder);

    // All six operations run while this table is built, in the order listed and before the first
    // check. None of them may leave a trace: the checks after the loop make sure that the folder
    // is still there and that "x" was never created.
    const std::vector<std::pair<const char*, Result<void>>> failures = {
        {"delete a missing file", delete_file(missing)},
        {"move a missing file", move_replace(missing, temp / "x")},
        {"copy a missing file", copy_replace(missing, temp / "x")},
        {"write over a folder", write_file_durable(folder, "text")},
        {"append to a folder", append_to_file(folder, "text")},
        {"log file on a folder", opened_log(folder)},
    };
    for (const auto& [what, result] : failures) {
        SCOPED_TRACE(what);
        ASSERT_THAT(result, Not(IsOk()));
        const std::string text = result.error().to_string();
        EXPECT_FALSE(text.empty());
        EXPECT_FALSE(text.ends_with("\n") || text.ends_with("\r")) << text;
        EXPECT_FALSE(text.starts_with("Error 0x")) << text;
    }
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(fs::exists(temp / "x"));
}

TEST(WindowsFiles, append_creates_then_appends) {
    TempFolder temp;
    const fs::path log = temp / "appended.log";
    ASSERT_THAT(append_to_file(log, "one\n"), IsOk());
    // The second call must open the existing file at its end; one that emptied it would leave only
    // "two".
    ASSERT_THAT(append_to_file(log, "two\n"), IsOk());
    EXPECT_EQ(read_shared(log), "one\ntwo\n");
}

TEST(WindowsLogFile, truncated_shared_unbuffered_and_appended_by_a_second_instance) {
    TempFolder temp;
    const fs::path path = temp / "vorlen.log";
    write_plain(path, "the previous run's lines\n");

    // Opened without a LogStart, the log drops what an earlier run wrote. The next read happens
    // while it is still open, so the log has to share reading.
    auto first = open_log_file(path);
    ASSERT_THAT(first, IsOk());
    EXPECT_EQ(read_shared(path), "");
    (*first)->write("aaaaaaaaaa\n");
    // Readable by others while open, and complete without any flush.
    EXPECT_EQ(read_shared(path), "aaaaaaaaaa\n");

    // A second instance starts the file afresh; the first one's next line goes after its lines,
    // not at its own old offset.
    auto second = open_log_file(path);
    ASSERT_THAT(second, IsOk());
    (*second)->write("b\n");
    (*first)->write("c\n");
    // The first log has written 11 bytes by now. If it kept its own position, its "c" line would
    // land at offset 11, with 9 zero bytes between it and the 2 bytes of the second log. Each
    // write must therefore go to the current end of the file.
    EXPECT_EQ(read_shared(path), "b\nc\n");

    // Shared for delete, too.
    EXPECT_TRUE(::DeleteFileW(path.c_str()));
}

// BepInEx opens its log for writing and lets others only read it; our reader must neither fail
// on that nor stop the game from opening the file afresh at its next start.
TEST(WindowsSharedRead, reads_while_a_writer_holds_the_file_and_never_blocks_it) {
    TempFolder temp;
    const fs::path path = temp / "LogOutput.log";
    // Such a writer tolerates only handles that read, and it can open the file only if every
    // handle already there shares writing. A reader therefore has to ask for read access alone and
    // share writing, or one of the two opens fails, depending on which comes first.
    auto open_like_bepinex = [&] {
        return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    auto write = [](HANDLE file, std::string_view bytes) {
        DWORD written = 0;
        return ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    };

    HANDLE writer = open_like_bepinex();
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(write(writer, "first run\n"));
    auto reader = open_shared_read(path);
    ASSERT_THAT(reader, IsOk());
    std::string buffer(64, '\0');
    auto got = (*reader)->read_at(0, buffer);
    ASSERT_THAT(got, IsOk());
    // The buffer is larger than the file, so only the first *got bytes count; the same holds for
    // the second read, which reuses the buffer and may find older bytes behind the new ones.
    EXPECT_EQ(buffer.substr(0, *got), "first run\n");
    EXPECT_EQ((*reader)->size().value(), 10u);
    auto modified = (*reader)->modified();
    ASSERT_THAT(modified, IsOk());
    // Windows counts file times from 1601 and system_clock from 1970, so a wrong conversion would
    // be off by centuries. Five minutes leave room for slow machines and coarse time stamps.
    EXPECT_LT(std::chrono::abs(*modified - std::chrono::system_clock::now()), std::chrono::minutes(5));
    ::CloseHandle(writer);

    // The next start truncates and writes while we still hold the file.
    writer = open_like_bepinex();
    ASSERT_NE(writer, INVALID_HANDLE_VALUE) << "the reader blocked the writer";
    ASSERT_TRUE(write(writer, "two\n"));
    // The file went from 10 bytes to 4 behind the open reader, so size() must ask the file each
    // time and not remember the value from the opening.
    EXPECT_EQ((*reader)->size().value(), 4u);
    got = (*reader)->read_at(0, buffer);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(buffer.substr(0, *got), "two\n");
    // An offset beyond the end, which a reader keeps after the log was started afresh, is a
    // successful read of 0 bytes and not an error.
    EXPECT_EQ((*reader)->read_at(100, buffer).value(), 0u);
    ::CloseHandle(writer);

    EXPECT_TRUE(::DeleteFileW(path.c_str())) << "the reader blocked deleting";
    EXPECT_FALSE(open_shared_read(temp / "missing.log"));
}

TEST(WindowsFileLock, held_once_until_released_and_an_appended_log_keeps_its_lines) {
    TempFolder temp;
    // The result has two layers: an error if the attempt itself failed, and otherwise a lock that
    // is empty when someone else holds it. A lock in use is thus an ordinary answer, even when the
    // holder is this same process.
    auto first = try_lock_file(temp / "vorlen.lock");
    ASSERT_THAT(first, IsOk());
    ASSERT_TRUE(*first);
    auto second = try_lock_file(temp / "vorlen.lock");
    ASSERT_THAT(second, IsOk());
    EXPECT_FALSE(*second);
    // Emptying the holder releases the lock, while the Result around it stays valid.
    first->reset();
    auto third = try_lock_file(temp / "vorlen.lock");
    ASSERT_THAT(third, IsOk());
    EXPECT_TRUE(*third);

    const fs::path path = temp / "vorlen.log";
    auto running = open_log_file(path);
    ASSERT_THAT(running, IsOk());
    (*running)->write("one\n");
    // With Append the line of the log that is still open stays in the file; the default start
    // would have erased it.
    auto appended = open_log_file(path, LogStart::Append);
    ASSERT_THAT(appended, IsOk());
    (*appended)->write("two\n");
    EXPECT_EQ(read_shared(path), "one\ntwo\n");
}

// Registry values written the way Steam and GOG Galaxy write them, in this test's own prefix.
class RegistryValues {
public:
    // RegDeleteTreeW removes the key with everything below it, including values that no call here
    // has written, so use only keys that the test may lose entirely. A key that was set twice is
    // listed twice; its second deletion finds nothing and the result is ignored.
    ~RegistryValues() {
        for (const auto& [root, key] : m_created)
            ::RegDeleteTreeW(root, key.c_str());
    }
    // KEY_WOW64_64KEY picks the 64-bit view, so a path with WOW6432Node means the same key in a
    // 32-bit and a 64-bit build. The size of a REG_SZ value is in bytes and includes the
    // terminator: "D:\Steam" has 8 characters and takes (8 + 1) * 2 = 18 bytes.
    void set(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& text) {
        HKEY opened = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                                    &opened, nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(opened);
        m_created.emplace_back(root, key);
    }
    // Writes a value that is not text, for the case where registry_text() has to return nothing
    // although the value exists.
    void set_number(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
        HKEY opened = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                                    &opened, nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExW(opened, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        ::RegCloseKey(opened);
        m_created.emplace_back(root, key);
    }

private:
    // Each entry is added only after its key could be created, so the destructor touches no key
    // that set() or set_number() failed to open.
    std::vector<std::pair<HKEY, std::wstring>> m_created;
};

TEST(WindowsStorePlaces, steam_roots_come_from_the_registry_then_the_default_folder) {
    // This needs a registry without Steam's own values; the default folder is then the only
    // answer.
    EXPECT_THAT(steam_roots(), ElementsAre(::testing::Field(&FoundFolder::path, fs::path(LR"(C:\Program Files (x86)\Steam)"))));

    RegistryValues registry;
    // SteamPath is written with forward slashes and a lower-case drive.
    registry.set(HKEY_CURRENT_USER, LR"(Software\Valve\Steam)", L"SteamPath", L"c:/games/st\u00e9am");
    registry.set(HKEY_LOCAL_MACHINE, LR"(SOFTWARE\WOW6432Node\Valve\Steam)", L"InstallPath", LR"(D:\Steam)");
    // The expected text is split into two literals because a hex escape takes every hex digit that
    // follows: written in one piece, the "a" of "am" would become part of the escape. The second
    // lookup uses other letter case, which the registry ignores in key and value names.
    EXPECT_EQ(registry_text(RegistryRoot::CurrentUser, R"(Software\Valve\Steam)", "SteamPath"),
              "c:/games/st\xC3\xA9" "am");
    EXPECT_EQ(registry_text(RegistryRoot::CurrentUser, R"(software\valve\steam)", "steampath"),
              "c:/games/st\xC3\xA9" "am");
    const auto roots = steam_roots();
    // The order matters: the current user's value, then the machine's, then the default folder.
    // For the first two, found_in joins root, key and value name into one text.
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0].path, fs::path(L"c:\\games\\st\u00e9am"));
    EXPECT_EQ(roots[0].found_in, R"(HKEY_CURRENT_USER\Software\Valve\Steam\SteamPath)");
    EXPECT_EQ(roots[1].path, fs::path(LR"(D:\Steam)"));
    EXPECT_EQ(roots[1].found_in, R"(HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Valve\Steam\InstallPath)");
    EXPECT_EQ(roots[2].path, fs::path(LR"(C:\Program Files (x86)\Steam)"));
}

TEST(WindowsStorePlaces, registry_subkeys_and_values_as_gog_galaxy_writes_them) {
    RegistryValues registry;
    const std::wstring games = LR"(SOFTWARE\WOW6432Node\GOG.com\Games)";
    registry.set(HKEY_LOCAL_MACHINE, games + LR"(\1207658745)", L"gameName", L"Desperados III");
    registry.set(HKEY_LOCAL_MACHINE, games + LR"(\1207658745)", L"path", LR"(C:\GOG Games\Desperados III)");
    // The key "2" exists only to hold a "path" that is a number.
    registry.set_number(HKEY_LOCAL_MACHINE, games + LR"(\2)", L"path", 5);

    // Only the names directly below the key are returned, not full paths. The list must match
    // exactly, so other games registered on the machine would make this fail.
    EXPECT_THAT(registry_subkeys(RegistryRoot::LocalMachine, R"(SOFTWARE\WOW6432Node\GOG.com\Games)"),
                ElementsAre("1207658745", "2"));
    EXPECT_EQ(registry_text(RegistryRoot::LocalMachine, R"(SOFTWARE\WOW6432Node\GOG.com\Games\1207658745)", "PATH"),
              R"(C:\GOG Games\Desperados III)");
    // Not text, missing value, missing key.
    EXPECT_EQ(registry_text(RegistryRoot::LocalMachine, R"(SOFTWARE\WOW6432Node\GOG.com\Games\2)", "path"), std::nullopt);
    EXPECT_EQ(registry_text(RegistryRoot::LocalMachine, R"(SOFTWARE\WOW6432Node\GOG.com\Games\2)", "exe"), std::nullopt);
    EXPECT_EQ(registry_text(RegistryRoot::LocalMachine, R"(SOFTWARE\WOW6432Node\GOG.com\None)", "path"), std::nullopt);
    EXPECT_TRUE(registry_subkeys(RegistryRoot::LocalMachine, R"(SOFTWARE\WOW6432Node\GOG.com\None)").empty());
}

TEST(WindowsStorePlaces, program_data_and_paths_that_ignore_case) {
    auto program_data = program_data_folder();
    ASSERT_THAT(program_data, IsOk());
    EXPECT_EQ(*program_data, path_from_utf8(env("ProgramData").value_or("?")));
    EXPECT_TRUE(heroic_config_folders().empty());

    TempFolder temp;
    fs::create_directories(temp / "Desperados III");
    // An identity is compared and not shown: different spellings of one folder must give the same
    // text, and another folder a different one.
    const std::string identity = path_identity(temp / "Desperados III");
    EXPECT_FALSE(identity.empty());
    EXPECT_EQ(path_identity(temp / "DESPERADOS iii"), identity);
    // The folder "x" does not exist. Windows takes "x\.." out of a path before it looks at the
    // disk, so the path still leads to the same folder.
    EXPECT_EQ(path_identity(temp / "x" / ".." / "desperados III"), identity);
    EXPECT_NE(path_identity(temp.path()), identity);
    // Every missing folder gets the same empty text, so two empty identities don't mean the same
    // folder.
    EXPECT_EQ(path_identity(temp / "missing"), "");
}

TEST(WindowsProcess, a_detached_child_starts_in_the_given_folder) {
    TempFolder temp;
    const fs::path folder = temp / "Desperados III";
    fs::create_directories(folder);
    const fs::path exe = this_executable();
    // A relative file name lands in the child's working folder.
    ASSERT_THAT(start_detached_in(exe, {path_to_utf8(exe), "--child-echo", "in-folder.txt"}, folder), IsOk());
    EXPECT_TRUE(wait_for_file(folder / "in-folder.txt")) << "the child did not write into its working folder";
    // A working folder that does not exist must make the start itself fail, since nothing would
    // report the problem later.
    EXPECT_FALSE(start_detached_in(exe, {path_to_utf8(exe), "--child-echo", "x.txt"}, temp / "missing"));
}

TEST(WindowsFileManager, without_windir_explorer_is_not_found) {
    TempFolder temp;
    ScopedWideEnv windir(L"WINDIR", nullptr);
    auto opened = open_in_file_manager(temp.path());
    ASSERT_FALSE(opened);
    // The kinds tell two failures apart: here there is no place to look for explorer, while a
    // WINDIR that leads nowhere, tested further down, gives StartFailed.
    EXPECT_EQ(opened.error().kind, FileManagerError::Kind::NotFound);
    EXPECT_EQ(opened.error().error.to_string(), "Couldn't find explorer: WINDIR is not defined");
}

TEST(WindowsFileManager, starts_explorer_below_windir_with_the_absolute_folder) {
    TempFolder temp;
    const fs::path windows = temp / "windows";
    // Explorer itself treats commas on its command line as separators, so a folder name with a
    // comma and blanks shows whether the path arrives as one whole argument.
    const fs::path target = temp / "game folder, with comma";
    fs::create_directories(windows);
    fs::create_directories(target);
    // The copy under this name is what run_as_child() recognises; it writes its report into the
    // folder it was given.
    ASSERT_TRUE(::CopyFileW(this_executable().c_str(), (windows / L"explorer.exe").c_str(), FALSE));
    ScopedWideEnv windir(L"WINDIR", windows.c_str());

    // A relative folder is handed over as an absolute one.
    const fs::path previous = fs::current_path();
    // The current folder belongs to the whole process. It is put back right after the call and
    // before any ASSERT, because an early return would leave later tests inside the temporary
    // folder, which Windows can't delete while it is current.
    fs::current_path(temp.path());
    auto opened = open_in_file_manager(target.filename());
    fs::current_path(previous);
    ASSERT_TRUE(opened) << opened.error().error.to_string();

    auto text = wait_for_file(target / L"explorer-args.txt");
    ASSERT_TRUE(text) << "explorer.exe was not started";
    auto echo = parse_echo(*text);
    ASSERT_TRUE(echo);
    EXPECT_THAT(echo->args, ElementsAre(path_to_utf8(windows / L"explorer.exe"), path_to_utf8(target)));
}

TEST(WindowsFileManager, an_explorer_that_cannot_start_is_a_start_failure) {
    TempFolder temp;
    // The temporary path lives until the end of this statement, which is enough: the constructor
    // hands the value to the environment and keeps only the name.
    ScopedWideEnv windir(L"WINDIR", (temp / "no windows here").c_str());
    auto opened = open_in_file_manager(temp.path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, FileManagerError::Kind::StartFailed);
    EXPECT_FALSE(opened.error().error.to_string().empty());
}

TEST(WindowsBrowsers, chromium_candidates_come_from_the_install_folders) {
    TempFolder temp;
    const fs::path programs = temp / "Program Files";
    const fs::path programs_x86 = temp / "Program Files (x86)";
    const fs::path local = temp / "Local";
    const fs::path chrome_x86 = programs_x86 / L"Google\\Chrome\\Application\\chrome.exe";
    const fs::path chrome_local = local / L"Google\\Chrome\\Application\\chrome.exe";
    const fs::path edge = programs / L"Microsoft\\Edge\\Application\\msedge.exe";
    const fs::path chromium = local / L"Chromium\\Application\\chrome.exe";
    // Files of two bytes are enough here, since the candidates only have to exist.
    for (const auto& file : {chrome_x86, chrome_local, edge, chromium})
        write_plain(file, "MZ");
    // A folder of that name is not a browser.
    fs::create_directories(programs / L"Google\\Chrome\\Application\\chrome.exe");

    ScopedWideEnv a(L"ProgramFiles", programs.c_str());
    ScopedWideEnv b(L"ProgramFiles(x86)", programs_x86.c_str());
    ScopedWideEnv c(L"LOCALAPPDATA", local.c_str());
    // Chrome's places come first, then Edge, then Chromium, and for Chrome the machine-wide folder
    // precedes the user's own.
    EXPECT_THAT(chromium_candidates(), ElementsAre(chrome_x86, chrome_local, edge, chromium));

    // These objects hide the three above and are destroyed before them, so the original values
    // return in the right order. Without the variables the list must be empty and not hold paths
    // relative to the current folder.
    ScopedWideEnv none_a(L"ProgramFiles", nullptr);
    ScopedWideEnv none_b(L"ProgramFiles(x86)", nullptr);
    ScopedWideEnv none_c(L"LOCALAPPDATA", nullptr);
    EXPECT_THAT(chromium_candidates(), ElementsAre());
}

TEST(WindowsPath, find_on_path_looks_only_in_path_entries) {
    TempFolder temp;
    const fs::path first = temp / "first";
    const fs::path second = temp / "second dir";
    fs::create_directories(first / L"tool.exe"); // a folder, not a program
    write_plain(second / L"tool.exe", "MZ");
    write_plain(temp / "here.exe", "MZ");
    // The two semicolons make an empty entry, which could be taken for the current folder. The
    // search for "here" shows that it is skipped, because here.exe lies in the folder that is made
    // current below.
    const std::wstring path = first.wstring() + L";;" + second.wstring();
    ScopedWideEnv variable(L"PATH", path.c_str());

    const fs::path previous = fs::current_path();
    fs::current_path(temp.path());
    auto tool = find_on_path("tool");
    auto tool_exe = find_on_path("tool.exe");
    auto here = find_on_path("here"); // the current folder is not on PATH
    fs::current_path(previous);

    ASSERT_TRUE(tool);
    // Compares the files themselves and not the spelling of their paths. The folder named tool.exe
    // in the first entry had to be passed over to get here.
    EXPECT_TRUE(fs::equivalent(*tool, second / L"tool.exe"));
    ASSERT_TRUE(tool_exe);
    EXPECT_TRUE(fs::equivalent(*tool_exe, second / L"tool.exe"));
    EXPECT_EQ(here, std::nullopt);
    EXPECT_EQ(find_on_path("missing"), std::nullopt);
    EXPECT_EQ(find_on_path("second dir\\tool"), std::nullopt);
    EXPECT_EQ(find_on_path(""), std::nullopt);
}

// ---- the native dialogs, driven through their own windows ---------------------------------

// The top-level dialog window with this title, once it is shown; the bound only keeps a broken
// run from hanging.
HWND wait_for_dialog(const std::wstring& title) {
    for (int i = 0; i < 600; ++i) {
        // The class "#32770" is the one Windows gives its dialog boxes. FindWindowW searches the
        // windows of all programs, so a title must be unlike any other on the screen. A dialog
        // exists shortly before it is shown, hence the check for visibility. The bound is 600
        // rounds of 50 ms, or 30 seconds.
        if (HWND window = ::FindWindowW(L"#32770", title.c_str()); window && ::IsWindowVisible(window))
            return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

// Texts longer than 1023 characters are cut.
std::wstring window_text(HWND window) {
    wchar_t buffer[1024] = {};
    ::GetWindowTextW(window, buffer, 1024);
    return buffer;
}

// A key pressed by the user, as the system's input, on the dialog brought to the front.
void press_key(HWND window, WORD key) {
    ::SetForegroundWindow(window);
    // SendInput goes to whatever window has the focus, so the dialog must be in front first. Press
    // and release go in one call, so that no other input gets between them and the key does not
    // stay down.
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = key;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(2, keys, sizeof(INPUT));
}

// A dialog shown on a thread of its own, as the program shows it on a request thread.
class DialogThread {
public:
    template <class Show>
    explicit DialogThread(Show show) : m_thread([this, show] {
          // The flag is set after show() has returned, so whoever sees it set knows that the
          // dialog is gone and its answer stored.
          show();
          m_done = true;
      }) {}
    ~DialogThread() {
        // Never shown, so never closed: the process's end takes it.
        if (m_thread.joinable())
            m_thread.detach();
    }

    // Waits for the dialog to be closed by what the test did; one that stays open is closed
    // here, so a failure never hangs the run.
    bool closed(HWND window) {
        // The first 30 seconds belong to the test's own action. The outcome is then noted before
        // the forced closing starts, so a dialog that had to be closed here still counts as a
        // failure.
        for (int i = 0; i < 300 && !m_done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const bool by_test = m_done;
        // A yes/no box has no Cancel button, so No is sent as well. The messages are repeated
        // because a dialog may not be ready for the first ones.
        for (int i = 0; i < 300 && !m_done; ++i) {
            ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Joining only a finished thread keeps this from hanging; one that still runs is left to
        // the destructor. After the join the test can read what the dialog returned.
        if (m_done)
            m_thread.join();
        return by_test;
    }

private:
    // Declared before the thread because members are initialised in this order: the thread may set
    // the flag at once, and a later initialisation would wipe that out.
    std::atomic<bool> m_done = false;
    std::thread m_thread;
};

// Filled by collect_child(), which is called once for each child window of a message box. The icon
// handle still belongs to the box and is not destroyed here.
struct BoxContents {
    std::vector<std::wstring> texts; // every static text
    HICON icon = nullptr;
};

// A message box shows both its text and its icon in "Static" controls, so the class name alone
// does not tell them apart; the style does. Returning TRUE keeps the enumeration going, so that
// every control is seen.
BOOL CALLBACK collect_child(HWND child, LPARAM data) {
    auto* contents = reinterpret_cast<BoxContents*>(data);
    wchar_t class_name[64] = {};
    ::GetClassNameW(child, class_name, 64);
    if (std::wstring_view(class_name) != L"Static")
        return TRUE;
    // The type is a number in the low bits of the style, not a flag of its own, so the other bits
    // have to be masked off before comparing.
    if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
        contents->icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
    else
        contents->texts.push_back(window_text(child));
    return TRUE;
}

TEST(WindowsDialogs, message_boxes_show_the_texts_icon_buttons_and_default) {
    // One box to show and what must be seen in it. The two Ok boxes ask for Yes as the default
    // button, which they don't have; they must still focus OK and answer Ok.
    struct Case {
        Buttons buttons;
        Icon icon;
        Answer default_button;
        // Kept as a plain number because the IDI_ names stand for pointers made from it;
        // MAKEINTRESOURCEW turns it back into one for the comparison.
        WORD system_icon; // IDI_*
        std::vector<int> buttons_shown;
        int default_id;
        Answer answer_on_enter;
    };
    const std::vector<Case> cases = {
        {Buttons::Ok, Icon::Info, Answer::Yes, 32516 /* IDI_INFORMATION */, {IDOK}, IDOK, Answer::Ok},
        {Buttons::Ok, Icon::Error, Answer::Yes, 32513 /* IDI_ERROR */, {IDOK}, IDOK, Answer::Ok},
        {Buttons::YesNo, Icon::Question, Answer::Yes, 32514 /* IDI_QUESTION */, {IDYES, IDNO}, IDYES, Answer::Yes},
        {Buttons::YesNo, Icon::Question, Answer::No, 32514 /* IDI_QUESTION */, {IDYES, IDNO}, IDNO, Answer::No},
        {Buttons::YesNo, Icon::Warning, Answer::No, 32515 /* IDI_WARNING */, {IDYES, IDNO}, IDNO, Answer::No},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        // Non-ASCII, a line feed and a NUL, which cannot reach the box as it is.
        const std::string title = "Caf\xC3\xA9 box " + std::to_string(index++);
        constexpr char kText[] = "first line\nsecond \xF0\x9F\x98\x80 line\0end";
        // The explicit length keeps the NUL and the "end" behind it, and drops only the
        // terminator. Built from the bare pointer, the string would stop after "line".
        const std::string text(kText, sizeof kText - 1);
        std::optional<Answer> answer;
        DialogThread shown([&] {
            answer = native_message_box({.title = title, .text = text, .buttons = c.buttons,
                                         .icon = c.icon, .default_button = c.default_button});
        });
        // The index was already raised when the title was made, so the same number is index - 1
        // here. A different number for each box keeps the search from finding the one before.
        const std::wstring wide_title = L"Caf\u00e9 box " + std::to_wstring(index - 1);
        HWND box = wait_for_dialog(wide_title);
        ASSERT_NE(box, nullptr) << "no message box appeared";
        BoxContents contents;
        ::EnumChildWindows(box, collect_child, reinterpret_cast<LPARAM>(&contents));
        EXPECT_THAT(contents.texts, ::testing::Contains(L"first line\nsecond \U0001F600 line\uFFFDend"));
        // LoadIconW returns the same shared handle each time it is asked for a system icon, so
        // comparing handles is enough.
        EXPECT_EQ(contents.icon, ::LoadIconW(nullptr, MAKEINTRESOURCEW(c.system_icon)));
        for (int id : {IDOK, IDYES, IDNO, IDCANCEL}) {
            const bool expected = std::find(c.buttons_shown.begin(), c.buttons_shown.end(), id) !=
                                  c.buttons_shown.end();
            EXPECT_EQ(::GetDlgItem(box, id) != nullptr, expected) << "button " << id;
        }
        // The focus belongs to the dialog's thread, and GetFocus would only answer for our own, so
        // that thread is asked. The call fails unless cbSize is filled in.
        GUITHREADINFO gui{};
        gui.cbSize = sizeof gui;
        ::GetGUIThreadInfo(::GetWindowThreadProcessId(box, nullptr), &gui);
        EXPECT_EQ(gui.hwndFocus ? ::GetDlgCtrlID(gui.hwndFocus) : 0, c.default_id) << "focus";
        HWND default_button = ::GetDlgItem(box, c.default_id);
        EXPECT_EQ(::GetWindowLongW(default_button, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        // What the user's Enter does.
        press_key(box, VK_RETURN);
        ASSERT_TRUE(shown.closed(box)) << "Enter did not close the box";
        EXPECT_EQ(answer, c.answer_on_enter);
    }
}

TEST(WindowsDialogs, a_yes_no_box_closed_with_no_answers_no) {
    std::optional<Answer> answer;
    DialogThread shown([&] {
        // The default is Yes, so the No that comes back can only stem from the button message and
        // not from the default button.
        answer = native_message_box({.title = "Remove?", .text = "Really?", .buttons = Buttons::YesNo,
                                     .icon = Icon::Question, .default_button = Answer::Yes});
    });
    HWND box = wait_for_dialog(L"Remove?");
    ASSERT_NE(box, nullptr) << "no message box appeared";
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
    ASSERT_TRUE(shown.closed(box));
    EXPECT_EQ(answer, Answer::No);
}

// Stops at the first visible edit field by returning FALSE and stores it through the pointer in
// data. If there is none, the caller's handle stays null, which the test checks.
BOOL CALLBACK find_edit(HWND child, LPARAM data) {
    wchar_t class_name[64] = {};
    ::GetClassNameW(child, class_name, 64);
    if (std::wstring_view(class_name) != L"Edit" || !::IsWindowVisible(child))
        return TRUE;
    *reinterpret_cast<HWND*>(data) = child;
    return FALSE;
}

TEST(WindowsDialogs, the_folder_chooser_opens_at_the_default_and_returns_or_cancels) {
    TempFolder temp;
    const fs::path start = temp / "Steam library";
    const fs::path game = start / path_from_utf8("Desperados III \xC3\xBC");
    fs::create_directories(game);
    for (bool choose : {true, false}) {
        SCOPED_TRACE(choose);
        // Starts as Unavailable, which neither round expects, so a chooser that never delivers a
        // result can't pass.
        ChooserResult result{ChooserOutcome::Unavailable, {}};
        DialogThread shown([&] { result = native_folder_chooser("Browse directory", path_to_utf8(start)); });
        HWND chooser = wait_for_dialog(L"Browse directory");
        ASSERT_NE(chooser, nullptr) << "no folder chooser appeared";
        if (choose) {
            // A name typed as the user would: it is found only inside the folder the chooser
            // was opened at.
            HWND name = nullptr;
            ::EnumChildWindows(chooser, find_edit, reinterpret_cast<LPARAM>(&name));
            ASSERT_NE(name, nullptr);
            ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(game.filename().c_str()));
            press_key(name, VK_RETURN);
        } else {
            // Escape has to come back as Cancelled with an empty path, not as the folder the
            // chooser was opened at.
            press_key(chooser, VK_ESCAPE);
        }
        ASSERT_TRUE(shown.closed(chooser)) << "the chooser stayed open";
        if (choose) {
            EXPECT_EQ(result.outcome, ChooserOutcome::Chosen);
            EXPECT_EQ(result.path, path_to_utf8(game));
        } else {
            EXPECT_EQ(result.outcome, ChooserOutcome::Cancelled);
            EXPECT_EQ(result.path, "");
        }
    }
}

} // namespace

// The check for a child must come before googletest is set up. The tests start this same program
// again, and a child that went on to RUN_ALL_TESTS would run the whole suite and start children of
// its own.
int main(int argc, char** argv) {
    if (auto status = run_as_child(arguments(argc, argv)))
        return *status;
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
