// Blocking HTTPS GET requests (libcurl): TLS verified, redirects followed, https only, with the
// connect and stall timeouts that keep a dead host from holding vorlen forever.
#pragma once

#include "utils/error.h"

#include <functional>
#include <string>
#include <string_view>

namespace vorlen {

struct HttpResponse {
    long status = 0;
    std::string body;
};

/// GETs `url` and returns the whole body whatever the status. Errors are the HTTP client's.
[[nodiscard]] Result<HttpResponse> http_get(const std::string& url);

/// GETs `url` and hands the body to `sink` in pieces of at most 8192 bytes. A status outside
/// 200-299 fails with "HTTP status <code>". `sink` returns false to abort (a write failure);
/// the error then is `sink_error`.
[[nodiscard]] Result<void> http_stream(const std::string& url,
                                       const std::function<bool(std::string_view)>& sink);

} // namespace vorlen
