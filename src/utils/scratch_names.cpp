// The scratch folder names and their numbered variants.
#include "utils/scratch_names.h"

#include "utils/text.h"

#include <algorithm>
#include <string>

namespace vorlen {

namespace {

// "-1" up to the last variant, exactly as the move set writes them: no sign, no leading zero.
bool is_variant_suffix(std::string_view suffix) {
    if (!suffix.starts_with('-'))
        return false;
    const std::string_view number = suffix.substr(1);
    const std::string last = std::to_string(kScratchVariants - 1);
    if (!all_digits(number) || number.starts_with('0') || number.size() > last.size())
        return false;
    return number.size() < last.size() || number <= last;
}

} // namespace

bool is_scratch_name(std::string_view name) {
    return std::any_of(kScratchNames.begin(), kScratchNames.end(), [&](std::string_view own) {
        return name == own || (name.starts_with(own) && is_variant_suffix(name.substr(own.size())));
    });
}

} // namespace vorlen
