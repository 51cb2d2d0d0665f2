// The smallest useful cpp-httplib server: answers "hello" on 127.0.0.1 at a port of the
// system's choosing, printed on standard output.
//
// Built a second time as hello_fetch, linked with the libraries vorlen loads: that one first
// fetches each URL given on its command line with libcurl (trusting SSL_CERT_FILE, as vorlen
// does), so its memory is the floor for a server that did vorlen's start-up downloads.
#include <httplib.h>

#ifdef HELLO_FETCH
#include <curl/curl.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace {

#ifdef HELLO_FETCH
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

bool fetch_all(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (int i = 1; i < argc; ++i) {
        CURL* handle = curl_easy_init();
        if (!handle)
            return false;
        curl_easy_setopt(handle, CURLOPT_URL, argv[i]);
        if (const char* ca = std::getenv("SSL_CERT_FILE"))
            curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
        const CURLcode code = curl_easy_perform(handle);
        curl_easy_cleanup(handle);
        if (code != CURLE_OK) {
            std::fprintf(stderr, "%s: %s\n", argv[i], curl_easy_strerror(code));
            return false;
        }
    }
    return true;
}
#endif

} // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef HELLO_FETCH
    if (!fetch_all(argc, argv))
        return 1;
#endif
    httplib::Server server;
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::printf("Started server on localhost:%d\n", port);
    std::fflush(stdout);
    server.listen_after_bind();
}
