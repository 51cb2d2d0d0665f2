// Blocking HTTPS GET requests (libcurl): TLS verified, redirects followed, https only, with the
// connect and stall timeouts that keep a dead host from holding vorlen forever.
#pragma once

#include "utils/error.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vorlen {

struct HttpResponse {
    long status = 0;
    std::string body;
};

/// The most a metadata file (meta.json, a game's file) may hold.
inline constexpr std::uint64_t kMetadataLimit = std::uint64_t{8} << 20;
/// The most a download (a mod, the mod loader, a release) may hold.
inline constexpr std::uint64_t kDownloadLimit = std::uint64_t{4} << 30;

/// GETs `url` and returns the whole body whatever the status. Errors are the HTTP client's, or
/// "only https URLs are allowed: '<url>'" for another scheme (checked before any network access).
/// A body longer than `limit` bytes fails, when its length is announced before a byte of it is
/// read, else as soon as it has run past the limit.
[[nodiscard]] Result<HttpResponse> http_get(const std::string& url, std::uint64_t limit);

/// Where a streamed request failed, so that the caller can tell a request that never got an
/// answer from a body that broke off or a sink that could not take the data.
enum class StreamStage {
    Request, // no successful answer head: bad URL, connection, TLS, redirect, or "HTTP status <code>"
    Body,    // a 2xx head arrived, then the body broke off (the client's error)
    Sink,    // the sink failed; the error is the sink's own
};

struct StreamError {
    StreamStage stage;
    Error error;
};

/// Takes one piece of the body (at most 8192 bytes); an error aborts the transfer.
using HttpSink = std::function<Result<void>(std::string_view)>;

/// GETs `url` and hands the body to `sink` as it arrives. A status outside 200-299 fails (stage
/// Request) with "HTTP status <code>" before the sink sees any byte. A body longer than `limit`
/// fails as in http_get: an announced length before the sink sees any byte (stage Request), a
/// longer body before the sink sees the byte past the limit (stage Body).
[[nodiscard]] std::expected<void, StreamError> http_stream(const std::string& url, const HttpSink& sink,
                                                           std::uint64_t limit);

} // namespace vorlen
