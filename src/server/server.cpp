// The local HTTP server: files from the embedded table, /api/ through the dispatcher under the
// application lock, and access control before either.
#include "server/server.h"

#include "server/api.h"
#include "server/embedded.h"
#include "server/limited_server.h"
#include "data/json.h"
#include "utils/fatal.h"
#include "utils/log.h"
#include "utils/platform/platform.h"
#include "utils/secret.h"
#include "utils/text.h"
#include "utils/url.h"

#include <httplib.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace vorlen {

namespace {

constexpr auto kTarget = log::Target::Server;
// Observable texts: keep word for word.
constexpr std::string_view kHtml = "text/html; charset=utf8";
constexpr std::string_view kNotFound = "<h1>Not found</h1>";
constexpr std::string_view kUnauthorized = R"({"error":"Unauthorized"})";
constexpr std::string_view kInternalError =
    "<h1>Internal Server Error</h1><p>An internal error has occurred on the server.</p>";
// Bodies the page sends are tiny; this only keeps a hostile client from filling the memory.
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;
constexpr int kListenBacklog = 512;
// Longer than the library's write timeout, so only a client that stalls its own request waits it out.
constexpr auto kAnswerWait = std::chrono::seconds(10);

std::mutex g_shutdown_mutex;
std::condition_variable g_shutdown_changed;

// Each connection gets its own thread, so idle keep-alive connections of a browser never starve
// new clients, and stop() never waits for them.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        try {
            std::thread(fn).detach();
        } catch (const std::system_error&) {
            fn(); // no thread to be had: serve it here rather than drop the connection
        }
    }
    void shutdown() override {}
};

// "host:port" in lower case when `value` names this server, else empty.
std::optional<std::string> own_authority(std::string_view value, std::uint16_t port) {
    std::string_view host = value;
    std::optional<std::string_view> port_text;
    if (auto colon = value.rfind(':'); colon != std::string_view::npos) {
        host = value.substr(0, colon);
        port_text = value.substr(colon + 1);
    }
    const std::string name = to_lower(host);
    if (name != "127.0.0.1" && name != "localhost")
        return std::nullopt;
    if (port_text ? *port_text != std::to_string(port) : port != 80)
        return std::nullopt;
    return fmt::format("{}:{}", name, port);
}

bool is_api_path(std::string_view path) { return path.size() >= 5 && path.starts_with("/api/"); }

std::vector<std::string> header_values(const httplib::Request& req, const char* name) {
    std::vector<std::string> values;
    const std::size_t count = req.get_header_value_count(name);
    for (std::size_t i = 0; i < count; ++i)
        values.push_back(req.get_header_value(name, i));
    return values;
}

void set_text(httplib::Response& res, int status, std::string_view body, std::string_view type) {
    res.status = status;
    res.set_content(std::string(body), std::string(type));
}

// A refusal is answered before the body is read: the connection ends with it, so nothing of that
// body is ever taken for the next request.
void refuse(httplib::Response& res, int status, std::string_view body) {
    set_text(res, status, body, "application/json");
    res.set_header("Connection", "close");
}

void answer_internal_error(httplib::Response& res) {
    res.headers.clear();
    set_text(res, 500, kInternalError, kHtml);
}

void serve_file(const std::string& path, httplib::Response& res) {
    std::string name = path == "/" ? std::string("index.html") : path.substr(path.empty() ? 0 : 1);
    for (char& c : name) {
        if (c == '\\')
            c = '/';
    }
    const EmbeddedFile* file = find_embedded_file(name);
    if (!file) {
        set_text(res, 404, kNotFound, kHtml);
        return;
    }
    set_text(res, 200, file->bytes, content_type_for(file->name));
}

void answer_api(const std::shared_ptr<SharedApp>& shared, const RequestTarget& target,
                const httplib::Request& req, httplib::Response& res) {
    const std::string_view endpoint = std::string_view(target.path).substr(5);
    ApiAnswer answer;
    const ApiRequest request{.query = target.query, .body = req.body};
    if (auto unlocked = dispatch_without_lock(shared, endpoint, request)) {
        answer = std::move(*unlocked);
    } else {
        if (needs_metadata(endpoint))
            shared->wait_for_first_metadata();
        auto app = shared->lock();
        answer = dispatch(**app, endpoint, request);
    }
    if (auto* failure = std::get_if<std::string>(&answer)) {
        set_text(res, 200, dump_json(Json{{"error", *failure}}), "application/json");
        return;
    }
    auto& response = std::get<ApiResponse>(answer);
    res.status = response.status;
    if (response.outcome)
        res.set_header("X-Vorlen-Outcome", std::string(outcome_name(*response.outcome)));
    // The header alone from set_content; the body is moved in, as a large answer is not copied.
    if (!response.content_type.empty())
        res.set_content("", 0, response.content_type);
    res.body = std::move(response.body);
}

// Runs `work`, turning anything it throws into the fatal report and the internal-error answer.
template <class Work>
void guarded(httplib::Response& res, Work&& work) {
    try {
        work();
    } catch (...) {
        report_panic(describe_current_exception());
        answer_internal_error(res);
    }
}

httplib::Server& new_server() {
    // Connection threads are never joined and may outlive run_server, so the server they point
    // into is never destroyed; the process ends soon after it stops.
    static auto* servers = new std::vector<httplib::Server*>();
    static std::mutex servers_mutex;
    std::lock_guard lock(servers_mutex);
    servers->push_back(new LimitedServer(kMaxBody));
    return *servers->back();
}

} // namespace

std::atomic<bool>& shutdown_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

void request_shutdown() {
    shutdown_flag().exchange(true, std::memory_order_seq_cst);
    std::lock_guard lock(g_shutdown_mutex);
    g_shutdown_changed.notify_all();
}

void wait_for_answers() { wait_until_answered(kAnswerWait); }

RequestTarget split_target(std::string_view target) {
    const auto question = target.find('?');
    RequestTarget split;
    split.path = percent_decode(target.substr(0, question), PlusAs::Plus);
    if (question != std::string_view::npos)
        split.query = std::string(target.substr(question + 1));
    return split;
}

std::optional<std::string> credential_refusal(const Credentials& credentials, std::string_view secret,
                                              std::uint16_t port) {
    // Reasons are logged: none may quote what the client sent, which could be the secret.
    if (query_param(credentials.query, "token"))
        return "a secret in the address of an API path";
    if (credentials.authorization.size() > 1)
        return "more than one Authorization header";
    if (!credentials.authorization.empty()) {
        const std::string_view value = trim(credentials.authorization.front());
        const auto space = value.find(' ');
        if (space == std::string_view::npos || !equals_ignoring_case(value.substr(0, space), "Bearer"))
            return "Authorization is not a Bearer token";
        if (same_secret(trim(value.substr(space + 1)), secret))
            return std::nullopt;
        return "wrong secret in the Authorization header";
    }
    const std::string name = fmt::format("vorlen_token_{}", port);
    bool named = false;
    for (const auto& header : credentials.cookie) {
        std::string_view rest = header;
        while (!rest.empty()) {
            const auto semicolon = rest.find(';');
            const std::string_view pair = trim(rest.substr(0, semicolon));
            rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
            const auto equals = pair.find('=');
            if (equals == std::string_view::npos || pair.substr(0, equals) != name)
                continue;
            // Another page on 127.0.0.1 may set a cookie of this name (cookies ignore ports); only
            // the right value counts, so such a cookie can never stand in for the secret.
            if (same_secret(pair.substr(equals + 1), secret))
                return std::nullopt;
            named = true;
        }
    }
    return named ? "wrong secret in the cookie" : "no secret";
}

std::optional<std::string> access_refusal(const AccessHeaders& headers, bool api, std::uint16_t port) {
    if (headers.host.empty())
        return "missing Host header";
    if (headers.host.size() > 1)
        return "more than one Host header";
    const auto authority = own_authority(headers.host.front(), port);
    if (!authority)
        return fmt::format("Host '{}' is not this server", headers.host.front());
    if (!api)
        return std::nullopt;

    if (headers.origin.size() > 1)
        return "more than one Origin header";
    if (!headers.origin.empty()) {
        const std::string& origin = headers.origin.front();
        const bool http = to_lower(origin.substr(0, 7)) == "http://";
        if (!http || own_authority(std::string_view(origin).substr(7), port) != authority)
            return fmt::format("Origin '{}' is not this server's page", origin);
    }
    for (const auto& site : headers.sec_fetch_site) {
        if (site != "same-origin" && site != "none")
            return fmt::format("Sec-Fetch-Site is '{}'", site);
    }
    return std::nullopt;
}

namespace {

// The bound port, or why 127.0.0.1 could not be bound.
Result<std::uint16_t> bind_loopback(httplib::Server& server, std::uint16_t configured) {
    errno = 0;
    int bound = configured == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", configured) ? configured : -1);
    if (bound > 0)
        return static_cast<std::uint16_t>(bound);
    const int err = errno;
    Error cause = Error(fmt::format("Failed to bind 127.0.0.1:{}", configured));
    if (err != 0)
        cause = Error(cause.message(), Error::from_errno(err));
    // Observable text: keep word for word.
    return fail("Startup Error on Server::new()", std::move(cause));
}

} // namespace

Result<void> check_running_instance(std::uint16_t port, std::string_view secret) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    client.set_read_timeout(5);
    client.set_write_timeout(2);
    // First without the secret: only vorlen refuses that with its own answer, and the secret must
    // not go to some other program that a damaged port file names.
    auto refused = client.Get("/api/progress");
    if (!refused)
        return fail(fmt::format("nothing answers on port {} ({})", port, httplib::to_string(refused.error())));
    if (refused->status != 401 || refused->body != kUnauthorized)
        return fail(fmt::format("port {} does not answer as vorlen (HTTP status {})", port, refused->status));
    const httplib::Headers headers{{"Authorization", fmt::format("Bearer {}", secret)}};
    auto answer = client.Get("/api/progress", headers);
    if (!answer)
        return fail(fmt::format("nothing answers on port {} ({})", port, httplib::to_string(answer.error())));
    // Only vorlen with this secret answers 200 with the progress view; anything else is another
    // program, or a vorlen of another run.
    const Json view = Json::parse(answer->body, nullptr, false);
    if (answer->status != 200 || !view.is_object() || !view.contains("phase") || !view.contains("done"))
        return fail(fmt::format("port {} does not answer as vorlen (HTTP status {})", port, answer->status));
    return {};
}

void run_server(AppHandle app, std::promise<Result<std::uint16_t>> port_channel, ApiSecret secret) {
    std::uint16_t configured = 0;
    {
        auto guard = app->lock();
        configured = (*guard)->config.port;
    }

    httplib::Server& server = new_server();
    server.new_task_queue = [] { return new ThreadPerConnection(); };
    server.set_tcp_nodelay(true);
    // A closed keep-alive connection costs the page a new handshake; there is no reason to cap it.
    server.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
    server.set_keep_alive_timeout(1);
    server.set_payload_max_length(kMaxBody);
    socket_t listening = INVALID_SOCKET;
    // Instead of httplib's defaults, which turn SO_REUSEPORT on and let a second server share the
    // port and its connections.
    server.set_socket_options([&listening](socket_t sock) {
        platform::make_listening_socket_exclusive(static_cast<std::intptr_t>(sock));
        listening = sock;
    });

    auto bound = bind_loopback(server, configured);
    if (!bound) {
        port_channel.set_value(std::move(bound));
        return;
    }
    // The library listens with a backlog of 5: a browser opening several connections at once, or
    // a burst of clients, would see SYNs dropped and a one-second retransmit. Listening again
    // raises the backlog of the bound socket.
    if (listening != INVALID_SOCKET)
        ::listen(listening, kListenBacklog);
    const std::uint16_t port = *bound;

    std::weak_ptr<SharedApp> weak_app = app;
    auto guard_secret = std::make_shared<const ApiSecret>(std::move(secret));
    server.set_pre_routing_handler([port, guard_secret](const httplib::Request& req, httplib::Response& res) {
        auto result = httplib::Server::HandlerResponse::Handled;
        guarded(res, [&] {
            const RequestTarget target = split_target(req.target);
            log::info(kTarget, "Request: {}", target.path);
            const bool api = is_api_path(target.path);
            AccessHeaders headers{.host = header_values(req, "Host"),
                                  .origin = header_values(req, "Origin"),
                                  .sec_fetch_site = header_values(req, "Sec-Fetch-Site")};
            if (auto reason = access_refusal(headers, api, port)) {
                log::warn(kTarget, "Forbidden request: {}", *reason);
                refuse(res, 403, R"({"error":"Forbidden"})");
                return;
            }
            if (api) {
                Credentials credentials{.authorization = header_values(req, "Authorization"),
                                        .cookie = header_values(req, "Cookie"),
                                        .query = target.query};
                if (auto reason = credential_refusal(credentials, guard_secret->secret, port)) {
                    log::warn(kTarget, "Unauthorized request: {}", *reason);
                    refuse(res, 401, kUnauthorized);
                    return;
                }
                // The body is read after this hook; the API handler runs once it is there.
                result = httplib::Server::HandlerResponse::Unhandled;
                return;
            }
            if (target.path == "/") {
                if (auto given = query_param(target.query, "token")) {
                    if (same_secret(*given, guard_secret->secret)) {
                        res.status = 303;
                        res.set_header("Location", "/");
                        res.set_header("Set-Cookie", fmt::format("vorlen_token_{}={}; Path=/; HttpOnly; SameSite=Strict",
                                                                 port, guard_secret->secret));
                        if (guard_secret->signed_in)
                            guard_secret->signed_in();
                        return;
                    }
                    log::warn(kTarget, "Unauthorized request: wrong secret in the address");
                }
            }
            serve_file(target.path, res);
        });
        return result;
    });

    auto api_handler = [weak_app](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            auto shared = weak_app.lock();
            if (!shared) {
                set_text(res, 503, "<h1>Service Unavailable</h1>", kHtml);
                return;
            }
            answer_api(shared, split_target(req.target), req, res);
        });
    };
    const std::string any = R"([\s\S]*)";
    server.Get(any, api_handler);
    server.Post(any, api_handler);
    server.Put(any, api_handler);
    server.Delete(any, api_handler);
    server.Options(any, api_handler);
    server.Patch(any, api_handler);

    port_channel.set_value(port);
    // The main thread keeps its own handle; ours must not keep the object alive past the end.
    app.reset();

    bool listening_done = false;
    std::thread watcher([&] {
        std::unique_lock lock(g_shutdown_mutex);
        g_shutdown_changed.wait(lock, [&] { return listening_done || shutdown_flag().load(); });
        // stop() does nothing before listening has begun, so repeat it until the loop has ended.
        while (!listening_done) {
            lock.unlock();
            server.stop();
            lock.lock();
            g_shutdown_changed.wait_for(lock, std::chrono::milliseconds(20),
                                        [&] { return listening_done; });
        }
    });

    const bool clean = server.listen_after_bind();
    {
        std::lock_guard lock(g_shutdown_mutex);
        listening_done = true;
        g_shutdown_changed.notify_all();
    }
    watcher.join();
    if (shutdown_flag().load()) {
        log::info(kTarget, "Server stopped.");
        return;
    }
    log::error(kTarget, "The server stopped accepting connections{}", clean ? "" : " after an error");
}

} // namespace vorlen
