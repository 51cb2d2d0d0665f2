// The local HTTP server on 127.0.0.1: embedded front-end files and the API below /api/.
#pragma once

#include "app/app.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

/// Set once by the shutdown endpoint or after the application window closed; never cleared.
/// Read it here; set it only through request_shutdown(), which also wakes the server.
std::atomic<bool>& shutdown_flag();

/// Sets the shutdown flag (atomic exchange) and wakes the server so it stops at once.
void request_shutdown();

/// What guards the API: the run's secret, and what to do once a page has signed in with it.
struct ApiSecret {
    std::string secret;
    std::function<void()> signed_in;
};

/// The server thread's body: binds 127.0.0.1 at the configured port and sends the real port, or
/// the error "Startup Error on Server::new(): <why>" and returns; then serves until the shutdown
/// flag is set. Requests below /api/ must carry `secret`; `GET /?token=<secret>` signs a page in
/// (a cookie named after the port).
void run_server(AppHandle app, std::promise<Result<std::uint16_t>> port, ApiSecret secret);

/// Asks the server on 127.0.0.1:`port` for an answer that only vorlen, holding `secret`, gives;
/// fails with the reason when it does not come (nobody there, another program, another secret).
[[nodiscard]] Result<void> check_running_instance(std::uint16_t port, std::string_view secret);

/// Blocks until every request that had begun to arrive has been answered (the answer to the
/// shutdown request is written after the server has stopped), for at most a few seconds, so that
/// a client trickling a request cannot keep the process alive.
void wait_for_answers();

/// A request target split at the first '?': the path percent-decoded (invalid UTF-8 replaced),
/// the query raw.
struct RequestTarget {
    std::string path;
    std::string query;
};
RequestTarget split_target(std::string_view target);

/// The headers that decide whether a request may be served, each with every value sent.
struct AccessHeaders {
    std::vector<std::string> host;
    std::vector<std::string> origin;
    std::vector<std::string> sec_fetch_site;
};

/// Why a request must be refused, or empty when it may be served. Every request needs a Host of
/// 127.0.0.1 or localhost at `port`; requests below /api/ (`api`) must also come from the page's
/// own origin when the browser says where they come from.
std::optional<std::string> access_refusal(const AccessHeaders& headers, bool api, std::uint16_t port);

/// What a request below /api/ may prove its secret with.
struct Credentials {
    std::vector<std::string> authorization;
    std::vector<std::string> cookie;
    /// The raw query: a secret there is refused, since addresses end up in logs and histories.
    std::string query;
};

/// Why an API request must be refused as unauthorized, or empty when it carries `secret` as
/// `Authorization: Bearer <secret>` or as the cookie `vorlen_token_<port>`.
std::optional<std::string> credential_refusal(const Credentials& credentials, std::string_view secret,
                                              std::uint16_t port);

} // namespace vorlen
