// Absolute URLs split by RFC 3986, percent-decoding and query parameters.
#include "utils/url.h"

#include "utils/text.h"

namespace vorlen {
namespace {

bool is_scheme_char(char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.'; }

// RFC 3986 allows only these ASCII characters anywhere in a URI; bytes above 0x7F are let through
// so that IRIs written by hand still split.
bool is_uri_char(char c) {
    // Where char is signed, bytes from 0x80 up are negative and the comparison below would miss
    // them.
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80)
        return true;
    if (is_alnum(c))
        return true;
    // "%" is let through by itself: whether two hex digits follow is not checked here, and
    // percent_decode keeps a malformed escape as text. Spaces, quotes, backslashes and control
    // characters are refused.
    constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
    return allowed.find(c) != std::string_view::npos;
}

Result<void> check_authority(std::string_view authority) {
    std::string_view host_port = authority;
    // The last "@" ends the user part, so "a@b@host" has the host "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        host_port = authority.substr(at + 1);

    std::string_view port;
    // An IPv6 address holds colons of its own, so the port is looked for only after the bracket:
    // "[::1]:8080" leaves ":8080" and the port "8080".
    if (host_port.starts_with('[')) {
        auto close = host_port.find(']');
        if (close == std::string_view::npos)
            return fail("unterminated IPv6 address");
        std::string_view rest = host_port.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return fail("invalid character after IPv6 address");
        if (!rest.empty())
            port = rest.substr(1);
    } else {
        if (host_port.find_first_of("[]") != std::string_view::npos)
            return fail("invalid host");
        if (auto colon = host_port.rfind(':'); colon != std::string_view::npos)
            port = host_port.substr(colon + 1);
    }
    // Only digits are required: an empty port ("host:") passes, and there is no upper limit on the
    // number.
    for (char c : port)
        if (!is_digit(c))
            return fail("invalid port number");
    return {};
}

int hex_value(char c) {
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

} // namespace

Result<UrlParts> split_url(std::string_view url) {
    auto colon = url.find(':');
    // A colon makes a scheme only when it comes before any "/", "?" or "#": "a:b" has one, "/a:b"
    // is relative.
    auto first_delimiter = url.find_first_of("/?#");
    if (colon == std::string_view::npos || (first_delimiter != std::string_view::npos && first_delimiter < colon))
        return fail("relative URL without a base");
    // Must come before scheme.front(), which needs at least one character.
    if (colon == 0)
        return fail("invalid scheme: the scheme is empty");
    std::string_view scheme = url.substr(0, colon);
    if (!is_alpha(scheme.front()))
        return fail("invalid scheme: it must begin with a letter");
    for (char c : scheme)
        if (!is_scheme_char(c))
            return fail("invalid scheme: it may hold only letters, digits, '+', '-' and '.'");
    for (char c : url)
        if (!is_uri_char(c))
            return fail("invalid character in URL");

    UrlParts parts;
    // Schemes compare without regard to case, so this part is stored in lower case; the others
    // keep their spelling.
    for (char c : scheme)
        parts.scheme += ascii_lower(c);

    std::string_view rest = url.substr(colon + 1);
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        TRY(check_authority(authority));
        parts.authority = std::string(authority);
        // The path keeps its leading slash, and is empty when the authority runs to the end.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    parts.path = std::string(rest);
    return parts;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Sequence length and the range of the second byte, which excludes overlongs,
        // surrogates and code points above U+10FFFF (Unicode's table of well-formed sequences).
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        }
        // No character starts with this byte: it is a stray continuation byte, 0xC0, 0xC1 or above
        // 0xF4. It alone is replaced.
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Take continuation bytes while they fit; a misfit ends the maximal subpart, which
        // becomes one U+FFFD, and the misfit byte is looked at afresh.
        size_t taken = 1;
        // For E2 82 41 the lead asks for three bytes; 82 fits and 41 does not, so `taken` stops at
        // 2. One U+FFFD is written, and 41 comes out as "A" in the next round. Input that ends
        // inside a sequence is treated alike.
        while (taken < length && i + taken < bytes.size()) {
            auto next = static_cast<unsigned char>(bytes[i + taken]);
            // Only the second byte has a narrowed range; later ones may be anything from 0x80 to
            // 0xBF.
            unsigned char lo = taken == 1 ? low : 0x80;
            unsigned char hi = taken == 1 ? high : 0xBF;
            if (next < lo || next > hi)
                break;
            ++taken;
        }
        if (taken == length)
            out.append(bytes.substr(i, length));
        else
            out += kReplacement;
        // `taken` is at least 1, so the loop always moves on.
        i += taken;
    }
    return out;
}

std::string percent_decode(std::string_view text, PlusAs plus) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must be there: "%41" becomes "A", while "%4" at the end or "%zz" is copied
        // as it stands.
        if (c == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        // An escaped plus ("%2B") was handled above and stays a plus; only a literal one can
        // become a space.
        if (c == '+' && plus == PlusAs::Space)
            c = ' ';
        bytes += c;
    }
    // Checked only once all is decoded, because one character may span several escapes: "%C3%A9"
    // is two bytes but a single "é".
    return to_valid_utf8(bytes);
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    while (true) {
        // The query is split before anything is decoded, so "%26" and "%3D" inside a value do not
        // act as separators.
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        // Only the first "=" separates, so "a=b=c" gives "a" the value "b=c". Without one, the
        // whole piece is the key.
        auto equals = piece.find('=');
        std::string_view key = piece.substr(0, equals);
        // The key is decoded before comparing, so `name` is given in plain form. The first match
        // wins; later duplicates are not looked at.
        if (percent_decode(key, PlusAs::Space) == name) {
            // A bare "a" is present with an empty value, just like "a="; nullopt is kept for a
            // name that does not occur.
            if (equals == std::string_view::npos)
                return std::string();
            return percent_decode(piece.substr(equals + 1), PlusAs::Space);
        }
        if (amp == std::string_view::npos)
            return std::nullopt;
        query = query.substr(amp + 1);
    }
}

} // namespace vorlen
