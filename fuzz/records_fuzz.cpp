// Every record reader must turn any bytes into a record or an error, never a crash; what reads
// must write back and read again to the same text.
#include "data/config.h"
#include "data/records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto state = vorlen::read_state(text)) {
        std::string written = vorlen::write_state(*state);
        auto again = vorlen::read_state(written);
        if (!again || vorlen::write_state(*again) != written)
            std::abort();
    }
    if (auto config = vorlen::read_config(text)) {
        std::string written = vorlen::write_config(*config);
        auto again = vorlen::read_config(written);
        if (!again || vorlen::write_config(*again) != written)
            std::abort();
    }
    (void)vorlen::read_metadata_in(text);
    (void)vorlen::read_game_mods(text);
    return 0;
}
