// Serving one connection with the library's request handling over a stream that counts.
#include "server/limited_server.h"

#include "utils/text.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace vorlen {

namespace {

std::mutex g_answering_mutex;
std::condition_variable g_answered;
std::size_t g_answering = 0;

void begin_answer() {
    std::lock_guard lock(g_answering_mutex);
    ++g_answering;
}

void end_answer() {
    std::lock_guard lock(g_answering_mutex);
    --g_answering;
    g_answered.notify_all();
}

// Every line after the request line is a field with its colon, and a length is a number. The
// library would skip a line without a colon, take a folded line for a field of its own and a
// length it cannot read for none, and so serve a request it only half read.
bool fields_well_formed(std::string_view head) {
    std::size_t start = head.find("\r\n") + 2;
    const std::size_t end = head.size() - 4; // the blank line
    while (start < end) {
        const std::size_t stop = head.find("\r\n", start);
        const std::string_view line = head.substr(start, stop - start);
        const std::size_t colon = line.find(':');
        if (line.empty() || line.front() == ' ' || line.front() == '\t' ||
            colon == std::string_view::npos)
            return false;
        if (equals_ignoring_case(line.substr(0, colon), "content-length")) {
            if (!all_digits(trim(line.substr(colon + 1))))
                return false;
        }
        start = stop + 2;
    }
    return true;
}

bool mentions_transfer_encoding(std::string_view head) {
    return to_lower(head).find("transfer-encoding") != std::string::npos;
}

bool has_content_length(std::string_view head) {
    return to_lower(head).find("\r\ncontent-length:") != std::string::npos;
}

// Passes the socket stream through, refusing to read past the bounds of the current request.
class LimitedStream final : public httplib::Stream {
public:
    LimitedStream(httplib::Stream& socket, std::size_t max_chunked_body)
        : m_socket(socket), m_max_chunked_body(max_chunked_body) {}

    void start_request() {
        m_head.clear();
        m_in_head = true;
        m_capped = false;
        m_bodiless = false;
        m_refused = false;
        m_body_bytes = 0;
    }

    /// Its first byte has arrived: from then on the client is owed an answer.
    bool request_begun() const { return !m_head.empty(); }

    /// The request's head never ended, or it went past a bound: what follows on the connection
    /// is no request to be trusted.
    bool broken_off() const { return m_in_head || m_refused; }

    bool is_readable() const override { return m_socket.is_readable(); }
    bool is_writable() const override { return m_socket.is_writable(); }

    ssize_t read(char* ptr, size_t size) override {
        if (size == 0)
            return 0;
        if (m_in_head)
            return read_head(ptr);
        // The library reads a body without a length to the end of the connection, so a bodiless
        // POST (curl -X POST) would wait for its client to hang up and get 400. Such a request
        // has an empty body (RFC 9112 6.3).
        if (m_bodiless)
            return 0;
        if (!m_capped)
            return m_socket.read(ptr, size);
        if (m_body_bytes >= m_max_chunked_body)
            return refuse();
        const ssize_t n = m_socket.read(ptr, std::min(size, m_max_chunked_body - m_body_bytes));
        if (n > 0)
            m_body_bytes += static_cast<std::size_t>(n);
        return n;
    }

    ssize_t write(const char* ptr, size_t size) override { return m_socket.write(ptr, size); }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        m_socket.get_remote_ip_and_port(ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        m_socket.get_local_ip_and_port(ip, port);
    }
    socket_t socket() const override { return m_socket.socket(); }

private:
    // The library reads the head a byte at a time anyway; doing the same keeps its end exact.
    ssize_t read_head(char* ptr) {
        if (m_head.size() >= kMaxRequestHead)
            return refuse();
        const ssize_t n = m_socket.read(ptr, 1);
        if (n <= 0)
            return n;
        if (m_head.empty())
            begin_answer();
        m_head.push_back(*ptr);
        if (m_head.ends_with("\r\n\r\n")) {
            if (!fields_well_formed(m_head))
                return refuse();
            m_in_head = false;
            // Only a chunked body can grow past the library's payload limit.
            m_capped = mentions_transfer_encoding(m_head);
            m_bodiless = !m_capped && !has_content_length(m_head);
        }
        return n;
    }

    ssize_t refuse() {
        m_refused = true;
        return -1;
    }

    httplib::Stream& m_socket;
    std::size_t m_max_chunked_body;
    std::string m_head;
    bool m_in_head = true;
    bool m_capped = false;
    bool m_bodiless = false;
    bool m_refused = false;
    std::size_t m_body_bytes = 0;
};

} // namespace

bool LimitedServer::process_and_close_socket(socket_t sock) {
    // The keep-alive timeout serves as the read timeout, so one wait covers both an idle
    // connection and a client that stalls inside a request.
    const bool served = httplib::detail::process_client_socket(
        sock, keep_alive_timeout_sec_, 0, write_timeout_sec_, write_timeout_usec_,
        [this](httplib::Stream& socket) {
            // Chunk sizes and line breaks come on top of the body itself.
            LimitedStream stream(socket, m_max_body + kMaxRequestHead);
            bool ok = true;
            for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET;
                 --left) {
                stream.start_request();
                bool closed = false;
                ok = process_request(stream, left == 1, closed, nullptr);
                if (stream.request_begun())
                    end_answer();
                if (!ok || closed || stream.broken_off())
                    break;
            }
            return ok;
        });
    httplib::detail::close_socket(sock);
    return served;
}

void wait_until_answered(std::chrono::milliseconds limit) {
    std::unique_lock lock(g_answering_mutex);
    g_answered.wait_for(lock, limit, [] { return g_answering == 0; });
}

} // namespace vorlen
