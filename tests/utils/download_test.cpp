// Downloads over real HTTPS, and the download cache with download_and_extract.
#include "utils/download.h"

#include "utils/download_cache.h"
#include "utils/hash.h"
#include "utils/files.h"

#include "support/test_support.h"
#include "utils/https_fixture.h"
#include "utils/log.h"
#include "utils/zip_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <set>

#include <sys/resource.h>

namespace vorlen {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::FailsStartingWith;
using testing::FailsWith;
using testing::IsOk;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

// Gives the names one level down, files and folders alike, as a set, so a comparison does not
// depend on the order in which the folder is read. A missing folder makes the iterator throw, so a
// test that expects an empty set also proves that the folder was made.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The log goes to the terminal once set up; its file lies in a folder of its own.
std::string captured_log(const std::function<void()>& work) {
    // Static because the log is set up at most once here while later calls go on using it; a
    // folder local to one call would be gone by the second.
    static TempDir log_home;
    if (!log::enabled()) {
        // The override is needed just while setup runs, so it ends with this block.
        ScopedEnv data_home("XDG_DATA_HOME", log_home.path().c_str());
        log::setup();
    }
    ::testing::internal::CaptureStdout();
    // Only what is printed between the two capture calls is returned, so messages from the setup
    // above do not get into it.
    work();
    return ::testing::internal::GetCapturedStdout();
}

// Gives each test its own HTTPS server on this machine, with its own certificates and folder. The
// client is made to accept that server through SSL_CERT_FILE, so downloads go through real
// certificate checks without reaching the network outside.
class Download : public ::testing::Test {
protected:
    // The large body is 5 MiB and 3 bytes, 5242883 in all. The odd size means that copying it in
    // blocks of a round size ends with a partial block, which would show up as missing or extra
    // bytes.
    Download()
        : m_certificates(m_dir / "tls"), m_server(m_certificates),
          m_trust("SSL_CERT_FILE", m_certificates.ca().c_str()), m_large(testing::random_bytes(5 * 1024 * 1024 + 3)) {
        // The routes are added before start(), so the server does not answer while the table is
        // still being filled.
        auto& routes = m_server.routes();
        routes.Get("/file.dll", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("dll bytes", "application/octet-stream");
        });
        routes.Get("/large.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(m_large, "application/octet-stream");
        });
        routes.Get("/missing.zip", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<html>not found</html>", "text/html");
        });
        // The target is built when the request arrives, by which time the server has started and
        // its port is settled.
        routes.Get("/moved.dll", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(m_server.url("/file.dll"));
        });
        // Leads from https to plain http on the same port, so a client that checks just the first
        // URL would follow it.
        routes.Get("/downgrade.dll", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(m_server.port()) + "/file.dll");
        });
        // Promises 1000000 bytes, sends 19 and stops. The client can tell from the announced
        // length that the body is incomplete.
        routes.Get("/broken.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
                sink.write("the first few bytes", 19);
                return false; // hang up with most of the body unsent
            });
        });
        // Reads the zip anew for each request, so a test can change what is served by rewriting
        // the file. The count lets a test prove that a download did or did not happen.
        routes.Get("/archive.zip", [this](const httplib::Request&, httplib::Response& res) {
            ++m_archive_requests;
            res.set_content(read_file(m_served_zip), "application/zip");
        });
        m_server.start();
    }

    // Members are built in the order they are declared: the folder comes first because the
    // certificates lie in it, then the certificates, which both the server and the trust setting
    // need. Moving one of these up would use a member before it exists.
    TempDir m_dir;
    testing::TestCertificates m_certificates;
    testing::HttpsServer m_server;
    ScopedEnv m_trust;
    std::string m_large;
    // Just a path at this point. The plain Download tests never create the file, so it does not
    // appear when they list the folder.
    fs::path m_served_zip = m_dir / "served.zip";
    // Atomic because the handler runs on a server thread while the test reads the count on its
    // own.
    std::atomic<int> m_archive_requests = 0;
};

TEST_F(Download, writes_the_body_creating_missing_folders) {
    // None of the three folders above the file exists yet.
    auto path = m_dir / "game/BepInEx/plugins/Mod.dll";
    std::string url = m_server.url("/file.dll");
    std::string log = captured_log([&] { EXPECT_THAT(download_file(url, path), IsOk()); });
    EXPECT_EQ(read_file(path), "dll bytes");
    // The body is written under a .part name first, so a leftover would appear here as a second
    // entry.
    EXPECT_EQ(names_in(path.parent_path()), std::set<std::string>{"Mod.dll"}) << "no .part may be left";
    EXPECT_THAT(log, HasSubstr("[INFO] Downloading '" + url + "' to '" + path.string() + "'\n"));

    // Over an existing file, through a redirect.
    ASSERT_THAT(download_file(m_server.url("/moved.dll"), path), IsOk());
    EXPECT_EQ(read_file(path), "dll bytes");

    auto large = m_dir / "large.bin";
    ASSERT_THAT(download_file(m_server.url("/large.bin"), large), IsOk());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of random bytes, as
    // EXPECT_EQ would.
    EXPECT_TRUE(read_file(large) == m_large);
}

TEST_F(Download, failures_name_the_final_path_and_leave_nothing_behind) {
    // Nothing listens on this port, so the connection itself fails and no HTTP answer comes into
    // play.
    std::string closed = "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/file.dll";
    std::string plain = "http://127.0.0.1:" + std::to_string(m_server.port()) + "/file.dll";
    struct Case {
        std::string url;
        std::string cause; // after "Failed to download '<url>': "
        // True where the whole message is compared; false where the cause is the transfer
        // library's wording and more detail may follow it.
        bool exact;
    };
    const Case cases[] = {
        {m_server.url("/missing.zip"), "HTTP status 404", true},
        {plain, "only https URLs are allowed: '" + plain + "'", true},
        {m_server.url("/downgrade.dll"), "only https URLs are allowed: redirected to '" + plain + "'", true},
        {closed, "Couldn't connect to server", false},
        // A body that breaks off is the network's failure, not the disk's.
        {m_server.url("/broken.bin"), "Transferred a partial file", false},
    };
    // Does not exist before the first case and is shared by all of them, so something left by one
    // case would also show in the next.
    auto folder = m_dir / "downloads";
    auto path = folder / "Mod.dll";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string expected = "Failed to download '" + c.url + "': " + c.cause;
        if (c.exact)
            EXPECT_THAT(download_file(c.url, path), FailsWith(expected));
        else
            EXPECT_THAT(download_file(c.url, path), FailsStartingWith(expected));
        // Catches both a final file and a .part. The error page sent with the 404 must not end up
        // as Mod.dll either.
        EXPECT_EQ(names_in(folder), std::set<std::string>{});
    }
}

TEST_F(Download, refuses_an_untrusted_certificate) {
    TempDir other;
    testing::TestCertificates stranger(other / "tls");
    // Replaces the fixture's setting for this test: the client now trusts a different authority
    // from the one behind the server's certificate, so the handshake has to fail.
    ScopedEnv trust("SSL_CERT_FILE", stranger.ca().c_str());
    auto path = m_dir / "out" / "Mod.dll";
    std::string url = m_server.url("/file.dll");
    EXPECT_THAT(download_file(url, path),
                FailsStartingWith("Failed to download '" + url + "': SSL peer certificate or SSH remote key was not OK"));
    // The folder is there although nothing was received, because it is made even when the download
    // then fails.
    EXPECT_EQ(names_in(path.parent_path()), std::set<std::string>{});
}

TEST_F(Download, a_failed_download_keeps_the_file_that_was_there) {
    auto path = m_dir / "Mod.dll";
    testing::write_file(path, "the working version");
    // The body breaks off after 19 bytes, so writing straight to the final path would already have
    // destroyed the old text.
    EXPECT_FALSE(download_file(m_server.url("/broken.bin"), path));
    EXPECT_EQ(read_file(path), "the working version");
    // The folder "tls" holds the fixture's certificates; apart from it just the old file may
    // remain.
    EXPECT_EQ(names_in(m_dir.path()), (std::set<std::string>{"Mod.dll", "tls"}));
}

TEST_F(Download, a_check_sees_the_whole_part_file_and_its_refusal_keeps_the_old_file) {
    auto path = m_dir / "vorlen_new";
    testing::write_file(path, "an earlier download");
    std::string seen;
    // The check is handed the .part path, after the body is complete and before it takes the final
    // name. That order is what lets a refusal leave the old file alone.
    auto refuse = [&](const fs::path& part) -> Result<void> {
        EXPECT_EQ(part, fs::path(path.string() + ".part"));
        seen = read_file(part);
        return fail("not signed");
    };
    // The check's error comes back as it is, without the "Failed to download" text that transfer
    // errors carry.
    EXPECT_THAT(download_file(m_server.url("/large.bin"), path, refuse), testing::FailsWith("not signed"));
    EXPECT_TRUE(seen == m_large);
    EXPECT_EQ(read_file(path), "an earlier download");
    EXPECT_EQ(names_in(m_dir.path()), (std::set<std::string>{"tls", "vorlen_new"}));

    // With a check that agrees, the same call goes on to replace the old file.
    auto accept = [](const fs::path&) -> Result<void> { return {}; };
    ASSERT_THAT(download_file(m_server.url("/file.dll"), path, accept), IsOk());
    EXPECT_EQ(read_file(path), "dll bytes");
}

TEST_F(Download, file_system_failures_carry_the_os_error) {
    std::string url = m_server.url("/file.dll");
    // A folder where the file (or its temporary twin) must go.
    auto taken = m_dir / "taken.dll";
    // Writing a file inside it turns "taken.dll" into a folder that is not empty, which a file
    // cannot replace.
    testing::write_file(taken / "inside", "x");
    EXPECT_THAT(download_file(url, taken), FailsWith("Failed to create file: " + taken.string() + ": Is a directory"));
    // Here the final name is free and the .part name is taken. The message still names the final
    // path, the one the caller knows.
    auto twin_taken = m_dir / "twin.dll";
    testing::write_file(m_dir / "twin.dll.part" / "inside", "x");
    EXPECT_THAT(download_file(url, twin_taken),
                FailsWith("Failed to create file: " + twin_taken.string() + ": Is a directory"));
    EXPECT_FALSE(fs::exists(twin_taken));

    // A file where a folder must go.
    testing::write_file(m_dir / "plain", "x");
    auto below_file = m_dir / "plain" / "sub" / "Mod.dll";
    EXPECT_THAT(download_file(url, below_file),
                FailsStartingWith("Failed to create directory '" + (m_dir / "plain" / "sub").string() + "': "));

    // A full disk, as the file size limit makes it.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with "File too large" instead, and that is the error wanted here.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // 102400 bytes, well below the 5242883 of the body, so the write fails partway. Only the soft
    // limit is lowered, because an unprivileged process could not raise the hard one again.
    small.rlim_cur = 100 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto full = m_dir / "full" / "large.bin";
    // The result is kept and checked after the limit and the handler are restored, so the
    // restriction does not reach the rest of the test program.
    auto result = download_file(m_server.url("/large.bin"), full);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_THAT(result, FailsWith("Failed to write to '" + full.string() + "': File too large"));
    // The part already written must be gone too, or a full disk would stay full.
    EXPECT_EQ(names_in(full.parent_path()), std::set<std::string>{});
}

TEST(CreateParentDir, creates_the_chain_or_says_there_is_no_parent) {
    TempDir dir;
    ASSERT_THAT(create_parent_dir(dir / "a/b/c/file.zip"), IsOk());
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_FALSE(fs::exists(dir / "a/b/c/file.zip"));
    ASSERT_THAT(create_parent_dir(dir / "a/b/c/file.zip"), IsOk()) << "an existing folder is fine";
    // A trailing slash does not turn the last name into a folder to create: "trailing/slash/"
    // makes "trailing" and leaves "slash" out.
    ASSERT_THAT(create_parent_dir(dir / "trailing/slash/"), IsOk());
    EXPECT_TRUE(fs::is_directory(dir / "trailing"));
    EXPECT_FALSE(fs::exists(dir / "trailing/slash"));

    // A bare file name has no folder in front of it, which counts as success with nothing to do.
    // Listing the working folder before and after shows that nothing was made there.
    auto before = names_in(fs::current_path());
    EXPECT_THAT(create_parent_dir("x.zip"), IsOk());
    EXPECT_EQ(names_in(fs::current_path()), before);

    // Unlike a bare name, the root and the empty path are errors, since neither names a file that
    // could lie in a folder.
    EXPECT_THAT(create_parent_dir("/"), FailsWith("Failed to get parent directory of: '/'"));
    EXPECT_THAT(create_parent_dir(""), FailsWith("Failed to get parent directory of: ''"));
}

// --- download_and_extract ---------------------------------------------------------------------

class DownloadAndExtract : public Download {
protected:
    // The base fixture is built first, so the folder and the zip's path are ready here. The zip is
    // made before a test can ask for it, and the cache is moved into the test's folder to keep the
    // user's own cache out of play.
    DownloadAndExtract()
        : m_cache_home("XDG_CACHE_HOME", (m_dir / "cache-home").c_str()) {
        testing::python_zip(m_served_zip, "z.writestr('BepInEx/core/BepInEx.dll', 'core')\n"
                                          "z.writestr('winhttp.dll', 'proxy')");
    }

    // Spells out where the code under test puts its cache below XDG_CACHE_HOME; the tests plant
    // and look up files there.
    fs::path cache_dir() const { return m_dir / "cache-home" / "vorlen" / "cache"; }
    fs::path game() const { return m_dir / "game"; }

    void expect_extracted() {
        EXPECT_EQ(read_file(game() / "BepInEx/core/BepInEx.dll"), "core");
        EXPECT_EQ(read_file(game() / "winhttp.dll"), "proxy");
    }

    ScopedEnv m_cache_home;
};

TEST_F(DownloadAndExtract, downloads_into_the_cache_once_and_keeps_it) {
    std::string url = m_server.url("/archive.zip");
    // Lies in the game folder and is used just when there is no cache; with a cache, as here,
    // nothing may remain at it.
    auto download_path = game() / "BepInEx_v5.4.4.0.zip";
    EXPECT_THAT(download_and_extract(url, "BepInEx_v5.4.4.0.zip", download_path, game()), IsOk());
    expect_extracted();
    EXPECT_EQ(read_file(cache_dir() / "BepInEx_v5.4.4.0.zip"), read_file(m_served_zip));
    // Beside it, the SHA-256 it was checked with, so that a later change of the file is noticed.
    EXPECT_EQ(names_in(cache_dir()), (std::set<std::string>{"BepInEx_v5.4.4.0.zip", "BepInEx_v5.4.4.0.zip.sha256"}));
    // The file holds the digest as text, ended by a newline.
    EXPECT_EQ(read_file(cache_dir() / "BepInEx_v5.4.4.0.zip.sha256"), *sha256_file(m_served_zip) + "\n");
    EXPECT_FALSE(fs::exists(download_path));

    // Keyed by name alone: another URL, at which nothing listens, is never asked.
    fs::remove_all(game());
    // A request to this URL could not succeed, so a successful result must come from the cached
    // file.
    std::string elsewhere = "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/other.zip";
    std::string log = captured_log(
        [&] { EXPECT_THAT(download_and_extract(elsewhere, "BepInEx_v5.4.4.0.zip", download_path, game()), IsOk()); });
    EXPECT_THAT(log, HasSubstr("[INFO] Found '" + elsewhere + "' in cache\n"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Downloading")));
    expect_extracted();
    // Both calls together made one request, the one from the first call.
    EXPECT_EQ(m_archive_requests.load(), 1);
}

TEST_F(DownloadAndExtract, a_cached_archive_that_fails_to_extract_is_fetched_afresh_next_time) {
    auto cached = cache_dir() / "Desperados3_Mod_1.0.0.zip";
    // Planted without a .sha256 file beside it. The archive is still tried, and the error comes
    // from extracting it.
    testing::write_file(cached, "half an archive");
    std::string url = m_server.url("/archive.zip");
    EXPECT_THAT(download_and_extract(url, "Desperados3_Mod_1.0.0.zip", game() / "unused.zip", game()),
                FailsWith("Failed to extract: Failed to extract '" + cached.string() + "': Not a zip archive"));
    // Removing the bad archive is what allows recovery: if it stayed, each later call would find
    // it by name and fail in the same way.
    EXPECT_FALSE(fs::exists(cached));

    EXPECT_THAT(download_and_extract(url, "Desperados3_Mod_1.0.0.zip", game() / "unused.zip", game()), IsOk());
    expect_extracted();
    EXPECT_TRUE(fs::exists(cached));
}

TEST_F(DownloadAndExtract, a_failed_download_shows_one_box_and_caches_nothing) {
    std::string url = m_server.url("/missing.zip");
    // The text appears twice because download_and_extract puts its own step in front of the
    // message that download_file already made.
    EXPECT_THAT(download_and_extract(url, "BepInEx_v5.4.4.0.zip", game() / "x.zip", game()),
                FailsWith("Failed to download: Failed to download '" + url + "': HTTP status 404"));
    // The cache folder exists but has neither an archive, a .part nor a .sha256 file, so the next
    // call starts from nothing.
    EXPECT_EQ(names_in(cache_dir()), std::set<std::string>{});
    // The download comes before any work in the game folder, so a failure does not even create it.
    EXPECT_FALSE(fs::exists(game()));
}

TEST_F(DownloadAndExtract, without_a_cache_folder_uses_the_download_path) {
    // The cache folder cannot be made below a regular file.
    testing::write_file(m_dir / "not-a-folder", "x");
    // Takes the place of the fixture's cache setting until the test ends.
    ScopedEnv cache_home("XDG_CACHE_HOME", (m_dir / "not-a-folder" / "cache").c_str());
    auto download_path = game() / "BepInEx_v5.4.4.0.zip";
    EXPECT_THAT(download_and_extract(m_server.url("/archive.zip"), "BepInEx_v5.4.4.0.zip", download_path, game()), IsOk());
    expect_extracted();
    EXPECT_FALSE(fs::exists(download_path)) << "deleted after extraction";

    // When extraction fails the downloaded archive stays for the user to look at.
    testing::write_file(m_served_zip, "not a zip");
    // The route reads the zip per request, so this call receives the text just written. With no
    // cache in between, the earlier success cannot hide it.
    EXPECT_THAT(download_and_extract(m_server.url("/archive.zip"), "BepInEx_v5.4.4.0.zip", download_path, game()),
                FailsWith("Failed to extract: Failed to extract '" + download_path.string() + "': Not a zip archive"));
    EXPECT_EQ(read_file(download_path), "not a zip");
}

TEST_F(DownloadAndExtract, refuses_a_cache_name_that_is_not_a_plain_file_name) {
    // The backslash and the "C:" form are refused here too, although this platform allows both in
    // a file name.
    for (std::string name : {"../escape.zip", "a/b.zip", "a\\b.zip", "..", "", "C:x.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_THAT(download_and_extract(m_server.url("/archive.zip"), name, game() / "x.zip", game()),
                    FailsWith("Failed to download: Invalid cache file name: '" + name + "'"));
    }
    // The name is checked before the network is touched.
    EXPECT_EQ(m_archive_requests.load(), 0);
    // From "vorlen/cache", the name "../escape.zip" would lead to "vorlen/escape.zip", so that is
    // where an escaped file would be.
    EXPECT_FALSE(fs::exists(m_dir / "cache-home" / "vorlen" / "escape.zip"));
}

} // namespace
} // namespace vorlen
