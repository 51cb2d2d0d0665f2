// Store and log files written by other programs (Steam's KeyValues, BepInEx's log lines): no
// crash, a parsed text's keys and values read back the same when written out again, and a launch
// option set in a Steam user's config reads back as set.
#include "data/bepinex_log.h"
#include "data/key_values.h"
#include "data/steam_user_config.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string as_quoted_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string written(const std::vector<vorlen::KeyValue>& keys) {
    std::string out;
    for (const auto& key : keys) {
        out += as_quoted_text(key.key) + " ";
        out += key.text ? as_quoted_text(*key.text) + "\n" : "{\n" + written(key.children) + "}\n";
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto keys = vorlen::parse_key_values(text)) {
        const std::string again = written(*keys);
        auto reread = vorlen::parse_key_values(again);
        if (!reread || written(*reread) != again)
            std::abort();
    }
    // Setting the launch option keeps any config readable, gives back what was set, holds the
    // override, and is its own result when made again.
    if (auto options = vorlen::launch_options(text, "610370")) {
        const std::string wanted = vorlen::with_proton_override(*options);
        if (!vorlen::has_proton_override(wanted))
            std::abort();
        auto edited = vorlen::set_launch_options(text, "610370", wanted);
        if (!edited || vorlen::launch_options(*edited, "610370").value_or("\n") != wanted)
            std::abort();
        if (vorlen::set_launch_options(*edited, "610370", wanted).value_or("") != *edited)
            std::abort();
    }
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = text.find('\n', start);
        (void)vorlen::parse_log_line(text.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return 0;
}
