/*
 * Calls the server's request checks directly, without opening a socket. split_target divides a
 * request target into path and query, and access_refusal judges the Host, Origin and
 * Sec-Fetch-Site headers against the port and whether the request is for the API. It returns
 * nothing when the request may proceed and the reason otherwise, so the tables negate it before
 * comparing.
 */
#include "server/server.h"

#include "support/test_support.h"

namespace vorlen::testing {
namespace {

TEST(RequestTarget, splits_at_the_first_question_mark_and_decodes_only_the_path) {
    // In the path a + stays a plus, a lone % is kept, and the byte FF, which is not valid UTF-8,
    // becomes U+FFFD. The query stays encoded: %41 is not turned into A, and a second ? belongs to
    // it.
    struct Case {
        const char* target;
        const char* path;
        const char* query;
    } cases[] = {
        {"/", "/", ""},
        {"/?x=1", "/", "x=1"},
        {"/api/state?a=%41?b", "/api/state", "a=%41?b"},
        {"/%61pi/state", "/api/state", ""},
        {"/build%5Cbundle.js", "/build\\bundle.js", ""},
        {"/a+b%20c", "/a+b c", ""},
        {"/100%", "/100%", ""},
        {"/%ff", "/\xEF\xBF\xBD", ""},
        {"", "", ""},
        {"?only", "", "only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        RequestTarget split = split_target(c.target);
        EXPECT_EQ(split.path, c.path);
        EXPECT_EQ(split.query, c.query);
    }
}

TEST(AccessControl, host_must_name_this_server) {
    // The port may be left out only when it is 80, the HTTP default. A missing or repeated Host is
    // refused, even if its first value is right.
    struct Case {
        std::vector<std::string> host;
        std::uint16_t port;
        bool allowed;
    } cases[] = {
        {{"127.0.0.1:8000"}, 8000, true},
        {{"localhost:8000"}, 8000, true},
        {{"LocalHost:8000"}, 8000, true},
        {{"localhost"}, 80, true},
        {{"127.0.0.1"}, 80, true},
        {{"localhost"}, 8000, false},
        {{"localhost:8001"}, 8000, false},
        {{"localhost:08000"}, 8000, false},
        {{"localhost.evil.com:8000"}, 8000, false},
        {{"127.0.0.1.nip.io:8000"}, 8000, false},
        {{"evil.com:8000"}, 8000, false},
        {{"[::1]:8000"}, 8000, false},
        {{}, 8000, false},
        {{""}, 8000, false},
        {{"127.0.0.1:8000", "evil.com:8000"}, 8000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.empty() ? "(none)" : c.host.front());
        // The Host rule applies to files and API calls alike.
        for (bool api : {false, true})
            EXPECT_EQ(!access_refusal({.host = c.host}, api, c.port), c.allowed);
    }
}

TEST(AccessControl, api_needs_the_pages_own_origin_when_one_is_given) {
    // Absent headers pass. A given Origin must match in scheme, host and port, so localhost is
    // refused here although it is accepted as a Host. Sec-Fetch-Site can refuse even when the
    // Origin is right.
    struct Case {
        std::vector<std::string> origin;
        std::vector<std::string> site;
        bool allowed;
    } cases[] = {
        {{}, {}, true},
        {{"http://127.0.0.1:8000"}, {"same-origin"}, true},
        {{"HTTP://127.0.0.1:8000"}, {}, true},
        {{}, {"none"}, true},
        {{"http://localhost:8000"}, {}, false},
        {{"https://127.0.0.1:8000"}, {}, false},
        {{"http://127.0.0.1:8001"}, {}, false},
        {{"http://127.0.0.1:8000/"}, {}, false},
        {{"null"}, {}, false},
        {{"http://evil.com"}, {}, false},
        {{"http://127.0.0.1:8000", "http://evil.com"}, {}, false},
        {{}, {"cross-site"}, false},
        {{}, {"same-site"}, false},
        {{"http://127.0.0.1:8000"}, {"cross-site"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin.empty() ? "(no origin)" : c.origin.front());
        AccessHeaders headers{.host = {"127.0.0.1:8000"}, .origin = c.origin, .sec_fetch_site = c.site};
        EXPECT_EQ(!access_refusal(headers, true, 8000), c.allowed);
        EXPECT_FALSE(access_refusal(headers, false, 8000)) << "files are not guarded by origin";
    }
}

TEST(AccessControl, reasons_name_the_offending_header) {
    EXPECT_EQ(access_refusal({.host = {"evil.com"}}, false, 80), "Host 'evil.com' is not this server");
    EXPECT_EQ(access_refusal({}, false, 80), "missing Host header");
    // On port 80 a bare "localhost" passes the Host check, so the reason has to come from the
    // Origin.
    EXPECT_EQ(access_refusal({.host = {"localhost"}, .origin = {"null"}}, true, 80),
              "Origin 'null' is not this server's page");
    EXPECT_EQ(access_refusal({.host = {"localhost"}, .sec_fetch_site = {"cross-site"}}, true, 80),
              "Sec-Fetch-Site is 'cross-site'");
}

} // namespace
} // namespace vorlen::testing
