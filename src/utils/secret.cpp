// The per-run API secret.
#include "utils/secret.h"

#include <sodium.h>

#include <array>

namespace vorlen {

Result<std::string> new_secret() {
    static const bool initialised = sodium_init() >= 0;
    if (!initialised)
        return fail("Failed to initialise libsodium's random source");
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::array<char, 65> hex{};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    return std::string(hex.data(), 64);
}

bool same_secret(std::string_view given, std::string_view secret) {
    // The length is no secret: every token has 64 digits.
    if (given.size() != secret.size() || secret.empty())
        return false;
    return sodium_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

} // namespace vorlen
