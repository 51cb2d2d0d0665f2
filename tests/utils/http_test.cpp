// The HTTPS client against a local TLS server with a test CA.
#include "utils/http.h"

#include "support/test_support.h"
#include "utils/https_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlen {
namespace {

using ::testing::HasSubstr;
using testing::FailsStartingWith;
using testing::FailsWith;
using testing::IsOk;
using testing::ScopedEnv;
using testing::TempDir;

// Runs http_get and http_stream against a TLS server living in the test process, so redirects,
// certificate checks, size limits and timeouts are met on real connections. The constructor makes
// a CA and a server certificate, binds the server, points SSL_CERT_FILE at that CA, registers the
// shared routes and starts serving. A test that needs another route adds it before sending its
// first request, because the serving thread looks through the same routes. http_get hands back
// status and body together, while http_stream feeds a sink and reports a failure as a stage plus
// an error. The silent-host test does without the fixture and uses a bare listening socket.
class Http : public ::testing::Test {
protected:
    // The initialisers run in the order the members are declared: the certificate files must be on
    // disk before the server loads them, and the CA path must exist before it is put into the
    // environment.
    Http() : m_certificates(m_dir / "tls"), m_server(m_certificates), m_trust("SSL_CERT_FILE", m_certificates.ca().c_str()) {
        auto& routes = m_server.routes();
        routes.Get("/file", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        routes.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        routes.Get("/to-https", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(m_server.url("/file"));
        });
        // Host, port and path equal those of the real file, only the scheme differs, so a refusal
        // can come from nothing but the scheme of the redirect target.
        routes.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(m_server.port()) + "/file");
        });
        // The target is the route itself, so following it never reaches a final answer and only
        // the client's own limit on hops ends the request.
        routes.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        m_server.start();
    }

    // A sink that keeps everything and the largest piece it was given.
    struct Collector {
        std::string body;
        size_t largest = 0;
        // The returned function points back to this Collector, which therefore has to outlive the
        // http_stream call that uses it.
        HttpSink sink() {
            return [this](std::string_view piece) -> Result<void> {
                body.append(piece);
                // Keeps the maximum, not the sum: it stays 0 until a non-empty piece arrives,
                // which lets a test tell small pieces from no pieces at all.
                largest = std::max(largest, piece.size());
                return {};
            };
        }
    };

    // Destruction runs in reverse: the environment guard goes first, then the server is stopped
    // and joined, and the folder with its key files goes last.
    TempDir m_dir;
    testing::TestCertificates m_certificates;
    testing::HttpsServer m_server;
    ScopedEnv m_trust;
};

TEST_F(Http, get_returns_status_and_body_whatever_the_status) {
    auto ok = http_get(m_server.url("/file"), kMetadataLimit);
    ASSERT_THAT(ok, IsOk());
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "hello");

    // A 404 still counts as a successful http_get, and the caller has to look at the status.
    // http_stream treats the same answer as an error.
    auto missing = http_get(m_server.url("/missing"), kMetadataLimit);
    ASSERT_THAT(missing, IsOk());
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "not here");
}

TEST_F(Http, follows_https_redirects_only) {
    auto redirected = http_get(m_server.url("/to-https"), kMetadataLimit);
    ASSERT_THAT(redirected, IsOk());
    EXPECT_EQ(redirected->body, "hello");

    // The message names the redirect target rather than the URL that was asked for, so the user
    // sees which address was refused.
    auto to_http = http_get(m_server.url("/to-http"), kMetadataLimit);
    EXPECT_THAT(to_http, FailsWith("only https URLs are allowed: redirected to 'http://127.0.0.1:" +
                                   std::to_string(m_server.port()) + "/file'"));

    EXPECT_THAT(http_get(m_server.url("/loop"), kMetadataLimit), FailsStartingWith("Number of redirects hit maximum amount"));
}

TEST_F(Http, refuses_other_schemes_before_any_network_access) {
    // Nothing listens there: a refusal that names the scheme proves no connection was tried.
    std::string url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/file";
    EXPECT_THAT(http_get(url, kMetadataLimit), FailsWith("only https URLs are allowed: '" + url + "'"));
    EXPECT_THAT(http_get("ftp://127.0.0.1/x", kMetadataLimit), FailsWith("only https URLs are allowed: 'ftp://127.0.0.1/x'"));
    // Text without a scheme fails while it is parsed as a URL, before there is a scheme to judge,
    // hence the different message.
    EXPECT_THAT(http_get("no url", kMetadataLimit), FailsWith("relative URL without a base"));

    Collector collector;
    // The streaming call makes the same check with the same wording, and files it under the
    // Request stage because no body had begun.
    auto streamed = http_stream(url, collector.sink(), kDownloadLimit);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().stage, StreamStage::Request);
    EXPECT_EQ(streamed.error().error.to_string(), "only https URLs are allowed: '" + url + "'");
}

TEST_F(Http, verifies_the_certificate_chain_and_host) {
    TempDir other;
    // Both CAs are made by the same command and carry the same subject name, but have different
    // keys. Only checking the signature can tell them apart.
    testing::TestCertificates stranger(other / "tls");
    {
        ScopedEnv trust("SSL_CERT_FILE", stranger.ca().c_str());
        EXPECT_THAT(http_get(m_server.url("/file"), kMetadataLimit), FailsStartingWith("SSL peer certificate or SSH remote key was not OK"));
    }
    {
        // Without SSL_CERT_FILE only the system's store counts, which knows no test CA.
        ScopedEnv system_store("SSL_CERT_FILE", nullptr);
        EXPECT_THAT(http_get(m_server.url("/file"), kMetadataLimit), FailsStartingWith("SSL peer certificate or SSH remote key was not OK"));
    }
    // Signed by the trusted CA, but for another name.
    testing::TestCertificates wrong_name(other / "wrong", "DNS:example.invalid");
    // Trusting this second CA makes the chain valid, which leaves the name as the only possible
    // reason to fail.
    ScopedEnv trust("SSL_CERT_FILE", wrong_name.ca().c_str());
    testing::HttpsServer impostor(wrong_name);
    impostor.routes().Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
    });
    impostor.start();
    auto result = http_get(impostor.url("/file"), kMetadataLimit);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().to_string(), HasSubstr("127.0.0.1"));
}

TEST_F(Http, connection_failures_carry_the_clients_description) {
    // The scheme is allowed this time, so the request gets as far as connecting and the error has
    // to come from there.
    std::string url = "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/file";
    EXPECT_THAT(http_get(url, kMetadataLimit), FailsStartingWith("Couldn't connect to server"));
}

TEST_F(Http, stream_delivers_the_body_in_small_pieces) {
    // 3 * 1024 * 1024 + 5 is 3145733 bytes, or 384 pieces of 8192 and a rest of 5, so a correct
    // run needs at least 385 calls of the sink and cannot end on a full piece.
    std::string large = testing::random_bytes(3 * 1024 * 1024 + 5);
    m_server.routes().Get("/large", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(large, "application/octet-stream");
    });
    Collector collector;
    ASSERT_TRUE(http_stream(m_server.url("/large"), collector.sink(), kDownloadLimit));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings of three megabytes on
    // a mismatch.
    EXPECT_TRUE(collector.body == large);
    EXPECT_LE(collector.largest, 8192u);
    EXPECT_GT(collector.largest, 0u);
}

TEST_F(Http, stream_tells_where_it_failed) {
    m_server.routes().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
        // The header promises 100000 bytes and 7 arrive. The status was fine and the body had
        // begun, so this failure belongs to the Body stage.
        res.set_content_provider(100000, "application/octet-stream",
                                 [](size_t, size_t, httplib::DataSink& sink) {
                                     sink.write("partial", 7);
                                     return false; // hang up with most of the body unsent
                                 });
    });
    // With no body there is no first piece at which the client could notice the bad status, so
    // this case covers a status check that must work without one.
    m_server.routes().Get("/empty-404", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });

    struct Case {
        std::string path;
        StreamStage stage;
        std::string error_start;
    };
    const Case cases[] = {
        {"/missing", StreamStage::Request, "HTTP status 404"},
        {"/empty-404", StreamStage::Request, "HTTP status 404"},
        {"/to-http", StreamStage::Request, "only https URLs are allowed: redirected to 'http://"},
        {"/broken", StreamStage::Body, "Transferred a partial file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Collector collector;
        auto result = http_stream(m_server.url(c.path), collector.sink(), kDownloadLimit);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().stage, c.stage);
        EXPECT_THAT(result.error().error.to_string(), ::testing::StartsWith(c.error_start));
        // Only a Request failure guarantees an untouched sink. After a Body failure it may already
        // hold a part, such as the 7 bytes of /broken.
        if (c.stage == StreamStage::Request) {
            EXPECT_EQ(collector.body, "") << "an error page must never reach the sink";
        }
    }

    // The sink's own error ends the transfer and comes back word for word, and its separate stage
    // lets a caller tell a full disk from a network fault.
    auto refused = http_stream(m_server.url("/file"), [](std::string_view) -> Result<void> { return fail("disk full"); }, kDownloadLimit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().stage, StreamStage::Sink);
    EXPECT_EQ(refused.error().error.to_string(), "disk full");
}

TEST_F(Http, a_body_past_the_limit_is_refused_announced_or_streamed) {
    constexpr std::uint64_t kLimit = 100000;
    // Exactly at the limit: 100000 bytes must pass, which makes the limit inclusive.
    const std::string exact(kLimit, 'x');
    m_server.routes().Get("/exact", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(exact, "application/octet-stream");
    });
    m_server.routes().Get("/announced", [](const httplib::Request&, httplib::Response& res) {
        // The announced length is 100001, one byte too many, so the client can refuse on the
        // header alone.
        res.set_content_provider(kLimit + 1, "application/octet-stream",
                                 [](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // httplib calls the provider again with a new offset until
                                     // the length is reached. Read to the end, this would take 24
                                     // pieces of 4096 and a last one of 1697.
                                     std::string piece(std::min<size_t>(length, 4096), 'a');
                                     sink.write(piece.data(), piece.size());
                                     return offset < kLimit + 1;
                                 });
    });
    // No length at all: only counting the body can stop it.
    m_server.routes().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        // Not truly endless: it breaks off after about 6.4 million bytes, so a client that failed
        // to stop would end the test with a failure instead of a hang. That is also well past the
        // 1 MB limit tried at the end.
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            std::string piece(4096, 'e');
            return offset < 64 * kLimit && sink.write(piece.data(), piece.size());
        });
    });

    Collector whole;
    ASSERT_TRUE(http_stream(m_server.url("/exact"), whole.sink(), kLimit));
    EXPECT_EQ(whole.body.size(), kLimit);
    auto got = http_get(m_server.url("/exact"), kLimit);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->body.size(), kLimit);

    struct Case {
        std::string path;
        StreamStage stage;
        std::string error;
    };
    const Case cases[] = {
        {"/announced", StreamStage::Request, "the answer announces 100001 bytes, more than the 100000 bytes vorlen accepts"},
        {"/endless", StreamStage::Body, "the answer holds more than the 100000 bytes vorlen accepts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Collector collector;
        auto streamed = http_stream(m_server.url(c.path), collector.sink(), kLimit);
        ASSERT_FALSE(streamed);
        EXPECT_EQ(streamed.error().stage, c.stage);
        EXPECT_EQ(streamed.error().error.to_string(), c.error);
        // Holds for the Body failure too: the piece that would cross the limit must not be passed
        // on in full, so a sink can rely on the limit as its upper bound.
        EXPECT_LE(collector.body.size(), kLimit);
        if (c.stage == StreamStage::Request) {
            EXPECT_EQ(collector.body, "") << "an announced length past the limit is refused before the body";
        }
        // http_get enforces the same limit with the same words, but has no stage to report.
        EXPECT_THAT(http_get(m_server.url(c.path), kLimit), FailsWith(c.error));
    }
    // The limits vorlen uses read as the user is told them.
    EXPECT_THAT(http_get(m_server.url("/endless"), 1 << 20), FailsWith("the answer holds more than the 1 MB vorlen accepts"));
}

// A host that takes the connection and never says a word must not hold the caller forever.
TEST(HttpTimeouts, a_silent_host_gives_up_after_the_connect_timeout) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind picks a free one. getsockname below reads it back, in
    // network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0); // the kernel completes the handshake; nobody answers
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/file";
    // The TCP connection succeeds and the client then waits for a TLS answer, so the time limit
    // has to cover the TLS handshake as well.
    EXPECT_THAT(http_get(url, kMetadataLimit), FailsStartingWith("Timeout was reached"));
    ::close(listener);
}

TEST_F(Http, a_body_that_stalls_is_given_up) {
    // Shared, because the server thread may still look at it after the test body has returned.
    auto released = std::make_shared<std::atomic<bool>>(false);
    m_server.routes().Get("/stall", [released](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "application/octet-stream",
                                 [released](size_t offset, size_t, httplib::DataSink& sink) {
                                     // The first call sends 5 of the 1000 announced bytes. The
                                     // next comes with offset 5 and sends nothing, which keeps the
                                     // connection open but idle.
                                     if (offset == 0)
                                         sink.write("first", 5);
                                     while (!*released)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                     return false;
                                 });
    });
    Collector collector;
    // Returns once the client has given up. The flag is set directly afterwards, before the
    // assertions, because a failed ASSERT leaves the test: the handler would then loop on and the
    // fixture would wait for the server thread without end.
    auto result = http_stream(m_server.url("/stall"), collector.sink(), kDownloadLimit);
    *released = true;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, StreamStage::Body);
    EXPECT_THAT(result.error().error.to_string(), ::testing::StartsWith("Timeout was reached"));
    // What arrived before the stall has been handed to the sink, so a caller must be ready to
    // discard a partial body.
    EXPECT_EQ(collector.body, "first");
}

} // namespace
} // namespace vorlen
