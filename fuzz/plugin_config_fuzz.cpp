// Plugin settings files: any text reads, and a value written into it changes only that value.
#include "data/plugin_config.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    vorlen::PluginConfig config = vorlen::parse_plugin_config(text);
    // Each write parses the whole text again; a few entries per input keep the runs fast.
    int checked = 0;
    for (const auto& section : config.sections) {
        for (const auto& entry : section.entries) {
            if (++checked > 8)
                return 0;
            if (entry.value_offset + entry.value_size > text.size() ||
                text.substr(entry.value_offset, entry.value_size) != entry.value)
                std::abort();
            // Writing the value that is there gives the file back unchanged.
            if (auto same = vorlen::with_setting(text, section.name, entry.key, entry.value);
                same && *same != text)
                std::abort();
            auto changed = vorlen::with_setting(text, section.name, entry.key, "7");
            if (!changed)
                continue;
            if (changed->substr(0, entry.value_offset) != text.substr(0, entry.value_offset) ||
                !changed->ends_with(text.substr(entry.value_offset + entry.value_size)))
                std::abort();
            auto again = vorlen::parse_plugin_config(*changed);
            const vorlen::PluginSetting* written = vorlen::find_setting(again, section.name, entry.key);
            if (!written || written->value != "7")
                std::abort();
        }
    }
    return 0;
}
