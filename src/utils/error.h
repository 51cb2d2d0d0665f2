// Errors as values: a message with an optional cause, shown as "outer: inner: innermost".
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vorlen {

class Error {
public:
    explicit Error(std::string message) : m_message(std::move(message)) {}
    Error(std::string message, Error cause)
        : m_message(std::move(message)), m_cause(std::make_shared<const Error>(std::move(cause))) {}

    /// The operating system's text for an error code, as the innermost cause of a chain.
    static Error from_os(std::error_code code);
    static Error from_errno(int err) { return from_os(std::error_code(err, std::system_category())); }

    const std::string& message() const { return m_message; }
    const Error* cause() const { return m_cause.get(); }

    /// Every message from the outermost to the innermost, joined by ": ".
    std::string to_string() const {
        std::string text = m_message;
        for (const Error* e = cause(); e; e = e->cause()) {
            text += ": ";
            text += e->message();
        }
        return text;
    }

    /// Wraps this error as the cause of a new one that names what failed.
    Error context(std::string outer) const& { return Error(std::move(outer), *this); }
    Error context(std::string outer) && { return Error(std::move(outer), std::move(*this)); }

private:
    std::string m_message;
    std::shared_ptr<const Error> m_cause;
};

template <class T>
using Result = std::expected<T, Error>;

/// Problems an operation went on past, in the order met; its caller shows each after it returns.
using Failures = std::vector<Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
[[nodiscard]] inline std::unexpected<Error> fail(std::string message, Error cause) {
    return std::unexpected(Error(std::move(message), std::move(cause)));
}
[[nodiscard]] inline std::unexpected<Error> fail_os(std::string message, std::error_code code) {
    return std::unexpected(Error(std::move(message), Error::from_os(code)));
}

} // namespace vorlen

// Yields the value of a Result, or returns its error from the enclosing function.
// Each use names its temporary apart (__COUNTER__), so a TRY nested in another does not shadow it.
#define TRY(expr) VORLEN_TRY_(expr, VORLEN_CAT_(try_result_, __COUNTER__))
#define VORLEN_TRY_(expr, name)                                                                    \
    ({                                                                                             \
        auto&& name = (expr);                                                                      \
        if (!name)                                                                                 \
            return std::unexpected(std::move(name).error());                                      \
        std::move(name).value();                                                                   \
    })
#define VORLEN_CAT_(a, b) VORLEN_CAT2_(a, b)
#define VORLEN_CAT2_(a, b) a##b

// As TRY, but wraps the error with the noun this layer knows: TRY_CTX(read(p), "Failed to read").
#define TRY_CTX(expr, ...) VORLEN_TRY_CTX_(expr, VORLEN_CAT_(try_result_, __COUNTER__), __VA_ARGS__)
#define VORLEN_TRY_CTX_(expr, name, ...)                                                           \
    ({                                                                                             \
        auto&& name = (expr);                                                                      \
        if (!name)                                                                                 \
            return std::unexpected(std::move(name).error().context(__VA_ARGS__));                 \
        std::move(name).value();                                                                   \
    })
