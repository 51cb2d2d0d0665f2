// File hashes: BLAKE2s-256 as 64 lowercase hex characters.
#include "utils/hash.h"

#include "utils/files.h"
#include "utils/paths.h"

#include <blake2.h>

#include <cerrno>
#include <fstream>
#include <vector>

namespace vorlen {
Result<std::string> hash_file(const std::filesystem::path& path) {
    std::string message = "Failed to read '" + path_to_utf8(path) + "'";
    std::ifstream in = TRY_CTX(open_for_reading(path), message);

    blake2s_state state;
    if (blake2s_init(&state, BLAKE2S_OUTBYTES) != 0)
        return fail("BLAKE2s initialisation failed");
    std::vector<char> buffer(64 * 1024);
    while (true) {
        errno = 0;
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        auto got = in.gcount();
        if (got > 0)
            blake2s_update(&state, reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(got));
        if (in.eof())
            break;
        if (!in)
            return fail(message, last_os_error());
    }
    if (in.bad())
        return fail(message, last_os_error());

    unsigned char digest[BLAKE2S_OUTBYTES];
    blake2s_final(&state, digest, sizeof digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

} // namespace vorlen
