// Which signed releases may replace vorlen: only the one offered, for this OS, newer than this one.
#include "app/self_update.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

namespace vorlen::testing {
namespace {

TEST(ReleaseComment, names_the_version_and_the_os) {
    // The OS name goes in as given, after the version and one blank; below, the pre-release parts
    // "rc" and "1" are joined by a dot after a hyphen.
    EXPECT_EQ(release_comment(Version(0, 2, 0), "linux"), "vorlen 0.2.0 linux");
    EXPECT_EQ(release_comment(Version(1, 0, 0, {"rc", "1"}), "windows"), "vorlen 1.0.0-rc.1 windows");
}

// A comment passes only if it equals the text built for the offered version and this OS, so a
// change of case, spacing or a trailing word is refused.
TEST(ReleaseComment, only_the_offered_release_for_this_os_is_accepted) {
    const Version offered(0, 2, 0);
    // Older than every version offered in the table, so that a refusal here comes from the
    // comment's text and not from the rule about newer versions.
    const Version running(0, 1, 0);
    struct Case {
        const char* comment;
        Version offered;
        const char* os;
        bool accepted;
    };
    const Case cases[] = {
        {"vorlen 0.2.0 linux", offered, "linux", true},
        {"vorlen 0.2.0 windows", offered, "windows", true},
        {"vorlen 1.0.0-rc.1 linux", Version(1, 0, 0, {"rc", "1"}), "linux", true},
        // Any older release ever signed: a downgrade.
        {"vorlen 0.0.1 windows", offered, "linux", false},
        {"vorlen 0.1.0 linux", offered, "linux", false},
        // A newer release than the one offered is not the one offered either.
        {"vorlen 0.3.0 linux", offered, "linux", false},
        // Another OS's file.
        {"vorlen 0.2.0 windows", offered, "linux", false},
        {"vorlen 0.2.0 linux", offered, "windows", false},
        // Anything but the exact text.
        {"vorlen 0.2.0", offered, "linux", false},
        {"vorlen 0.2.0 linux ", offered, "linux", false},
        {" vorlen 0.2.0 linux", offered, "linux", false},
        {"vorlen  0.2.0 linux", offered, "linux", false},
        {"Vorlen 0.2.0 linux", offered, "linux", false},
        {"vorlen v0.2.0 linux", offered, "linux", false},
        {"vorlen 0.2.0+build.7 linux", offered, "linux", false},
        {"vorlen 0.2.0 Linux", offered, "linux", false},
        {"vorlen 0.2.0 linux reviewed", offered, "linux", false},
        {"vorlen 0.2.0 linux\tvorlen 0.2.0 linux", offered, "linux", false},
        {"timestamp:1767225600\tfile:vorlen-linux\thashed", offered, "linux", false},
        {"", offered, "linux", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        auto checked = check_release_comment(c.comment, c.offered, running, c.os);
        if (c.accepted) {
            EXPECT_THAT(checked, IsOk());
            continue;
        }
        // The error quotes the signed comment unchanged, then the text that was expected: "vorlen
        // 0.1.0 linux" gives "is for 'vorlen 0.1.0 linux', not for vorlen 0.2.0 linux".
        EXPECT_THAT(checked, FailsWith(std::string("The update's signature is for '") + c.comment + "', not for " +
                                       release_comment(c.offered, c.os)));
    }
}

TEST(ReleaseComment, the_offered_release_must_be_newer_than_the_running_one) {
    // The comment matches the offer in both rounds, which leaves only the comparison with the
    // running version to refuse it. Running 0.2.0 shows that an equal version is not enough, and
    // running 0.3.0 that an older one is refused too.
    for (const Version& running : {Version(0, 2, 0), Version(0, 3, 0)}) {
        SCOPED_TRACE(running.to_string());
        EXPECT_THAT(check_release_comment("vorlen 0.2.0 linux", Version(0, 2, 0), running, "linux"),
                    FailsWith("The update's signature is for 'vorlen 0.2.0 linux', not for a version newer "
                              "than vorlen " + running.to_string()));
    }
}

} // namespace
} // namespace vorlen::testing
