// A small recursive-descent reader of Valve's KeyValues text.
#include "data/key_values.h"

#include "utils/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace vorlen {

namespace {

// Deeper nesting than any Steam file has is refused rather than risking the stack.
constexpr int kMaxDepth = 64;

// The position belongs to the token's first byte, taken after blanks and comments are skipped; for
// a quoted text that is the opening quote. Only Text tokens carry text.
struct Token {
    enum class Kind { Text, Open, Close, End } kind;
    std::string text;
    int line;
    std::size_t begin = 0; // the token's first byte in the text given to the reader
};

// Observable texts in the errors below (shown in log lines): keep word for word.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {
        // Skipped, not cut off: spans count from the start of the text as given.
        if (m_text.starts_with("\xEF\xBB\xBF"))
            m_pos = 3;
    }

    Result<std::vector<KeyValue>> read_all() {
        // A null parent marks the top level, where the end of the text ends the block and a '}' is
        // an error; nested calls turn both rules round.
        auto keys = TRY(read_block(0, nullptr));
        return keys;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_line = 1;

    static std::unexpected<Error> error_at(int line, std::string what) {
        return fail(fmt::format("line {}: {}", line, what));
    }

    void skip_space_and_comments() {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            // Tested before the general blank check, so that a line break is counted.
            if (c == '\n') {
                ++m_line;
                ++m_pos;
            } else if (is_space(c)) {
                ++m_pos;
            } else if (m_text.substr(m_pos).starts_with("//")) {
                const auto end = m_text.find('\n', m_pos);
                // Stops on the line break, not past it, so the next round counts the line.
                m_pos = end == std::string_view::npos ? m_text.size() : end;
            } else {
                return;
            }
        }
    }

    Result<Token> next() {
        skip_space_and_comments();
        // Kept before the token is read: a quoted text may run over several lines, and its errors
        // name the line it starts on.
        const int line = m_line;
        const std::size_t begin = m_pos;
        if (m_pos >= m_text.size())
            return Token{Token::Kind::End, {}, line, begin};
        const char c = m_text[m_pos];
        if (c == '{') {
            ++m_pos;
            return Token{Token::Kind::Open, {}, line, begin};
        }
        if (c == '}') {
            ++m_pos;
            return Token{Token::Kind::Close, {}, line, begin};
        }
        if (c == '"')
            return quoted(line);
        // The byte here is no blank, quote or brace, so a bare token takes at least one byte and
        // reading moves on.
        return bare(line);
    }

    Result<Token> quoted(int line) {
        const std::size_t begin = m_pos;
        ++m_pos; // the opening quote
        std::string text;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '"')
                return Token{Token::Kind::Text, std::move(text), line, begin};
            if (c == '\n')
                ++m_line;
            // A backslash as the very last byte has nothing to escape; it is kept, and the loop
            // then ends in the error below.
            if (c != '\\' || m_pos >= m_text.size()) {
                text += c;
                continue;
            }
            const char escaped = m_text[m_pos];
            switch (escaped) {
            case '\\': text += '\\'; break;
            case '"': text += '"'; break;
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            // Any other backslash is a character of its own ("C:\Games" written by hand).
            default: text += '\\'; continue;
            }
            // Reached only for a known escape. The default case goes back to the loop first, so in
            // `\G` the backslash is added and `G` is read next as an ordinary character.
            ++m_pos;
        }
        return error_at(line, "a quoted text is not closed");
    }

    Token bare(int line) {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (is_space(c) || c == '"' || c == '{' || c == '}')
                break;
            ++m_pos;
        }
        // Taken as written: a backslash escapes nothing here, and "//" inside the token does not
        // begin a comment.
        return Token{Token::Kind::Text, std::string(m_text.substr(start, m_pos - start)), line, start};
    }

    // Reads keys until the end of the text (top level) or the '}' closing `parent`.
    Result<std::vector<KeyValue>> read_block(int depth, const Token* parent) {
        // The top level is depth 0, so `parent` is set whenever this holds. 64 nested blocks are
        // accepted, the 65th is refused.
        if (depth > kMaxDepth)
            return error_at(parent->line, "blocks are nested too deeply");
        std::vector<KeyValue> keys;
        for (;;) {
            Token key = TRY(next());
            switch (key.kind) {
            case Token::Kind::End:
                if (parent)
                    return error_at(key.line, fmt::format("the block '{}' opened on line {} is not closed",
                                                          parent->text, parent->line));
                return keys;
            case Token::Kind::Close:
                if (!parent)
                    return error_at(key.line, "'}' without a block to close");
                return keys;
            case Token::Kind::Open: return error_at(key.line, "a block has no key");
            case Token::Kind::Text: break;
            }
            Token value = TRY(next());
            switch (value.kind) {
            case Token::Kind::Text:
                // `m_pos` is now one past the value. For `"a" "bc"` the span is 4 to 8, quotes
                // included, while the text is the two bytes `bc`.
                keys.push_back(KeyValue{std::move(key.text), std::move(value.text), {}, {value.begin, m_pos}});
                break;
            case Token::Kind::Open: {
                const std::size_t begin = value.begin;
                // The '{' token takes the key's text and line, so errors inside name the block by
                // its key. Copied, since the key's text is still needed below.
                value.text = key.text;
                value.line = key.line;
                auto children = TRY(read_block(depth + 1, &value));
                // The nested call has consumed the '}': `a{b c}` gives the span 1 to 6.
                keys.push_back(KeyValue{std::move(key.text), std::nullopt, std::move(children), {begin, m_pos}});
                break;
            }
            case Token::Kind::Close:
            case Token::Kind::End:
                return error_at(value.line, fmt::format("the key '{}' has no value", key.text));
            }
        }
    }
};

} // namespace

bool same_key(std::string_view a, std::string_view b) { return equals_ignoring_case(a, b); }

// The result points into `keys` and lasts only as long as that element stays in place.
const KeyValue* find_key(const std::vector<KeyValue>& keys, std::string_view name) {
    for (const auto& key : keys) {
        if (same_key(key.key, name))
            return &key;
    }
    return nullptr;
}

const KeyValue* KeyValue::find(std::string_view name) const { return find_key(children, name); }

const std::string* KeyValue::find_text(std::string_view name) const {
    const KeyValue* child = find(name);
    // Null both for no such key and for a block. Only the first match counts, so a block hides a
    // later text of the same name.
    return child && child->text ? &*child->text : nullptr;
}

Result<std::vector<KeyValue>> parse_key_values(std::string_view text) { return Reader(text).read_all(); }

} // namespace vorlen
