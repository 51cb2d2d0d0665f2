// Valve's KeyValues text format (Steam's .vdf and .acf files): quoted or bare tokens, nested
// blocks, `//` comments, and the escapes \\ \" \n \t inside quoted tokens.
#pragma once

#include "utils/error.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

/// Where a value stands in the text it was read from, in bytes: a text value's token with its
/// quotes, or a block from its '{' to one past its '}'. Lets an edit change one value and keep
/// every other byte of the file.
struct TextSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

/// One key with either a text value or a block of children (in file order; a key may repeat).
struct KeyValue {
    std::string key;
    std::optional<std::string> text; // set for a text value, empty for a block
    std::vector<KeyValue> children;
    TextSpan value_span{};

    bool is_block() const { return !text; }

    /// The first child whose key equals `name`, ignoring ASCII case (Steam writes "appid" in one
    /// file and "appID" in another).
    const KeyValue* find(std::string_view name) const;
    /// The text of that child, when it is a text value.
    const std::string* find_text(std::string_view name) const;
};

/// Parses a whole KeyValues text into its top-level keys. Errors say what is wrong and on which
/// line ("line 7: the block 'AppState' opened on line 1 is not closed").
[[nodiscard]] Result<std::vector<KeyValue>> parse_key_values(std::string_view text);

/// The first of `keys` whose key equals `name`, ignoring ASCII case.
const KeyValue* find_key(const std::vector<KeyValue>& keys, std::string_view name);

/// Whether two keys are equal ignoring ASCII case.
bool same_key(std::string_view a, std::string_view b);

} // namespace vorlen
