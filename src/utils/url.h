// Absolute URLs split by RFC 3986, percent-decoding and query parameters.
#pragma once

#include "utils/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

struct UrlParts {
    std::string scheme;                   // lower-cased
    std::optional<std::string> authority; // present when the URL has "//"
    std::string path;                     // as written, still percent-encoded
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

/// Splits an absolute URL (scheme ":" hier-part ["?" query] ["#" fragment]).
[[nodiscard]] Result<UrlParts> split_url(std::string_view url);

/// Replaces byte sequences that are not valid UTF-8 by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

enum class PlusAs { Plus, Space };

/// Decodes %XX escapes (a malformed escape stays as it is), then makes the result valid UTF-8.
std::string percent_decode(std::string_view text, PlusAs plus = PlusAs::Plus);

/// The decoded value of the first `name=` parameter of a raw query ('+' as blank), if any.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

} // namespace vorlen
