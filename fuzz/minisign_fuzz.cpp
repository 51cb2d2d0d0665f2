// minisign signature and public key texts as a server or a build could hand them over: no crash,
// and whatever parses keeps the trusted comment as the third line held it.
#include "utils/minisign.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto signature = vorlen::minisign::parse_signature(text)) {
        if (signature->trusted_comment.find('\n') != std::string::npos)
            std::abort();
    }
    (void)vorlen::minisign::parse_public_key(text);
    return 0;
}
