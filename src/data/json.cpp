// JSON text in and out: a strict parser on nlohmann's SAX interface, and compact writing.
#include "data/json.h"

#include "utils/text.h"

#include <fmt/format.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

namespace vorlen {

namespace {

// No file of ours nests anywhere near this deep; the limit keeps recursive walks of the tree
// (copying, writing, destroying) far away from the end of the stack.
constexpr std::size_t kMaxDepth = 256;

// Walks the text for the parser and remembers how far it has read, so that errors found by the
// handler (which the parser gives no position) can still say where they are.
class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* at, const char* begin, std::size_t* read)
        : m_at(at), m_begin(begin), m_read(read) {}

    reference operator*() const {
        *m_read = static_cast<std::size_t>(m_at - m_begin) + 1;
        return *m_at;
    }
    CountingIterator& operator++() {
        ++m_at;
        return *this;
    }
    CountingIterator operator++(int) {
        auto old = *this;
        ++m_at;
        return old;
    }
    bool operator==(const CountingIterator& other) const { return m_at == other.m_at; }

private:
    const char* m_at = nullptr;
    const char* m_begin = nullptr;
    std::size_t* m_read = nullptr;
};

// Builds the tree like nlohmann's own DOM parser, but refuses a key given twice in one object.
class StrictBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit StrictBuilder(const std::size_t* read) : m_read(read) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(number_integer_t value) { return add(value); }
    bool number_unsigned(number_unsigned_t value) { return add(value); }
    bool number_float(number_float_t value, const string_t&) { return add(value); }
    bool string(string_t& value) { return add(std::move(value)); }
    bool binary(binary_t& value) { return add(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& key) {
        auto& frame = m_stack.back();
        if (!frame.keys.insert(key).second) {
            m_error = fmt::format("duplicate field `{}` at byte {}", key, *m_read);
            return false;
        }
        m_slot = &append_member(*frame.value, key);
        return true;
    }

    bool parse_error(std::size_t, const std::string& last_token,
                     const nlohmann::json::exception& error) {
        // Drop nlohmann's "[json.exception.parse_error.101] " prefix; the rest names line and
        // column.
        std::string_view what = error.what();
        if (auto bracket = what.find("] "); what.starts_with("[") && bracket != what.npos)
            what.remove_prefix(bracket + 2);
        m_error = std::string(what);
        // The token it quotes can be the whole rest of a file (an unclosed string); its end is
        // where the trouble is.
        constexpr std::size_t kMaxToken = 40;
        if (last_token.size() > kMaxToken) {
            if (auto at = m_error.find(last_token); at != std::string::npos)
                m_error.replace(at, last_token.size(),
                                "..." + last_token.substr(last_token.size() - kMaxToken));
        }
        return false;
    }

    Json take() { return std::move(m_root); }
    const std::string& error() const { return m_error; }

private:
    struct Frame {
        Json* value;
        std::unordered_set<std::string> keys;
    };

    Json* place(Json value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& parent = *m_stack.back().value;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *m_slot = std::move(value);
        return m_slot;
    }

    bool add(Json value) {
        place(std::move(value));
        return true;
    }

    bool open(Json container) {
        if (m_stack.size() >= kMaxDepth) {
            m_error = fmt::format("nesting deeper than {} levels at byte {}", kMaxDepth, *m_read);
            return false;
        }
        m_stack.push_back({place(std::move(container)), {}});
        return true;
    }

    bool close() {
        m_stack.pop_back();
        return true;
    }

    const std::size_t* m_read;
    Json m_root;
    Json* m_slot = nullptr;
    std::vector<Frame> m_stack;
    std::string m_error;
};

} // namespace

Result<Json> parse_json(std::string_view text) {
    // nlohmann would report "unexpected end of input" at byte 1, which reads like a cut file.
    if (is_blank(text, " \t\r\n")) // JSON's own four blanks
        return fail("empty input: expected a JSON value");
    std::size_t read = 0;
    StrictBuilder builder(&read);
    CountingIterator first(text.data(), text.data(), &read);
    CountingIterator last(text.data() + text.size(), text.data(), &read);
    if (!Json::sax_parse(first, last, &builder))
        return fail(builder.error());
    return builder.take();
}

Json& append_member(Json& object, std::string key, Json value) {
    auto& members = object.get_ref<Json::object_t&>();
    members.emplace_back(std::move(key), std::move(value)); // the vector's own, which never searches
    return members.back().second;
}

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace vorlen
