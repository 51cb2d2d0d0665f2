// The smallest useful cpp-httplib server: answers "hello" on 127.0.0.1 at a port of the
// system's choosing, printed on standard output.
#include <httplib.h>

#include <cstdio>

int main() {
    httplib::Server server;
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::printf("Started server on localhost:%d\n", port);
    std::fflush(stdout);
    server.listen_after_bind();
}
