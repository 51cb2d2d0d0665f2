// Version and requirement parsing: no crash, and a parsed version's canonical text reads back
// to an equal version.
#include "data/version.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto version = vorlen::Version::parse(text)) {
        auto again = vorlen::Version::parse(version->to_string());
        if (!again || *again != *version || again->to_string() != version->to_string())
            std::abort();
        if (auto req = vorlen::VersionReq::parse(text))
            (void)req->matches(*version);
    }
    if (auto req = vorlen::VersionReq::parse(text))
        (void)req->matches(vorlen::Version(0, 1, 0));
    return 0;
}
