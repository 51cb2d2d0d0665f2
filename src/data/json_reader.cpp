// The shared wording of the data layer's JSON read errors.
#include "data/json_reader.h"

namespace vorlen::detail {

// Each message is built from two parts, the place a value sits and the type found there, which
// wrong_type joins and read_bool returns when its check fails. An empty path becomes "the top
// level", so the place is not left blank.
std::string where(std::string_view path) {
    return path.empty() ? std::string("the top level") : std::string(path);
}

std::string_view type_name(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    // One wording for both kinds: nlohmann's parser stores 5 as unsigned and -5 as signed.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "an integer";
    case Json::value_t::number_float:
        return "a floating-point number";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::object:
        return "an object";
    // Binary and discarded values, which JSON text cannot spell.
    default:
        return "an unsupported value";
    }
}

std::unexpected<Error> wrong_type(const Json& value, std::string_view path,
                                  std::string_view expected) {
    return fail(fmt::format("invalid type at {}: expected {}, found {}", where(path), expected,
                            type_name(value)));
}

Result<bool> read_bool(const Json& value, std::string_view path) {
    // Checked first because get<bool> throws on another type; 0, 1 and "true" are refused too.
    if (!value.is_boolean())
        return wrong_type(value, path, "a boolean");
    return value.get<bool>();
}

} // namespace vorlen::detail
