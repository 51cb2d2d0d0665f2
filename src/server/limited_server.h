// The embedded HTTP server with bounds on what one request can make it hold.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace vorlen {

/// Request line and headers together; a browser sends a kilobyte or two.
inline constexpr std::size_t kMaxRequestHead = 64 * 1024;

/// httplib's server, except that a request head that never ends, or a chunked body larger than
/// `max_body`, ends its connection instead of growing in memory without bound (the library caps
/// neither: only bodies with a Content-Length obey its payload limit). A connection is closed
/// when its client sends nothing for the keep-alive timeout, between requests or inside one.
class LimitedServer : public httplib::Server {
public:
    explicit LimitedServer(std::size_t max_body) : m_max_body(max_body) {}

private:
    bool process_and_close_socket(socket_t sock) override;

    std::size_t m_max_body;
};

/// Blocks until every request that has begun to arrive at any LimitedServer has had its answer
/// written, or `limit` has passed. Connection threads are detached: without this the process can
/// end between a handler's return and the write of its answer, the shutdown request's included.
void wait_until_answered(std::chrono::milliseconds limit);

} // namespace vorlen
