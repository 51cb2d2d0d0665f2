// File hashes: BLAKE2s-256 (libb2) and SHA-256 (libsodium) as 64 lowercase hex characters.
#include "utils/hash.h"

#include "utils/files.h"
#include "utils/paths.h"
#include "utils/text.h"

#include <blake2.h>
#include <sodium.h>

namespace vorlen {
namespace {

// Turns bytes or whole files into hex digests. Both file hashes take the same path: set up a
// state, feed it each piece that read_in_pieces() delivers, then finish it and write the digest as
// text. hash_bytes() runs the BLAKE2s steps on a single block, so equal contents give the same
// text as hash_file().
std::string hex_text(std::span<const unsigned char> digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        // The high half comes first: 0xA7 gives 'a' (10), then '7'.
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

std::string hex_digest(blake2s_state& state) {
    unsigned char digest[BLAKE2S_OUTBYTES];
    // Finishing ends the state, so this runs once, after the last update.
    blake2s_final(&state, digest, sizeof digest);
    return hex_text(digest);
}

} // namespace

std::string hash_bytes(std::string_view bytes) {
    blake2s_state state;
    blake2s_init(&state, BLAKE2S_OUTBYTES);
    blake2s_update(&state, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return hex_digest(state);
}

Result<std::string> hash_file(const std::filesystem::path& path) {
    blake2s_state state;
    if (blake2s_init(&state, BLAKE2S_OUTBYTES) != 0)
        return fail("BLAKE2s initialisation failed");
    // A read error returns from here, so a partly read file never yields a hash.
    TRY_CTX(read_in_pieces(path, [&](std::span<const unsigned char> piece) {
                blake2s_update(&state, piece.data(), piece.size());
            }),
            "Failed to read '" + path_to_utf8(path) + "'");
    return hex_digest(state);
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    TRY_CTX(read_in_pieces(path, [&](std::span<const unsigned char> piece) {
                crypto_hash_sha256_update(&state, piece.data(), piece.size());
            }),
            "Failed to read '" + path_to_utf8(path) + "'");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return hex_text(digest);
}

// Digests made here are lowercase, but a listed one may use capitals: "A7" and "a7" match.
bool same_digest(std::string_view a, std::string_view b) { return equals_ignoring_case(a, b); }

} // namespace vorlen
