// Fatal reports: the terminate hook, the panic report and exit_on_failure.
#include "utils/fatal.h"

#include "utils/dialogs.h"
#include "utils/log.h"
#include "utils/platform/platform.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace vorlen {

namespace {

// Asks the C++ runtime which exception is being handled, so a thrown value that does not derive
// from std::exception can be named too. It gives "unknown type" when called outside a handler.
std::string current_exception_type() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return "unknown type";
    int status = 0;
    // __cxa_demangle hands back a malloc'd buffer, hence free as the deleter. The returned string
    // copies the text before the buffer goes.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? demangled.get() : type->name();
}

[[noreturn]] void on_terminate() {
    // A failure inside the report itself must not loop back here.
    static thread_local bool reporting = false;
    // The flag is per thread: a second terminate on this thread skips the report and goes straight
    // to abort.
    if (!reporting) {
        reporting = true;
        report_panic(describe_current_exception());
    }
    std::abort();
}

} // namespace

void install_fatal_hook() { std::set_terminate(on_terminate); }

// Observable texts ("occured" included): keep word for word.
void report_panic(std::string_view description) {
    // The hook is installed before logging exists, so an early failure has only standard error and
    // the box.
    if (log::enabled())
        log::error(log::Target::Vorlen, "Panic: {}", description);
    fmt::print(stderr, "{}\n", description);
    std::fflush(stderr);
    message_box({"Unexpected Error", fmt::format("An unexpected error occured:\n\n{}", description),
                 Buttons::Ok, Icon::Error});
}

std::string describe_current_exception() {
    std::exception_ptr current = std::current_exception();
    if (!current)
        return "terminate called without an active exception";
    // Rethrowing is how the pointer's exception gets a type again; inside either handler
    // current_exception_type sees that same exception.
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return fmt::format("{}: {}", current_exception_type(), e.what());
    } catch (...) {
        return fmt::format("exception of type {}", current_exception_type());
    }
}

void exit_on_failure(std::string_view context, const Error& error) {
    std::string text = error.to_string();
    message_box({std::string(context), fmt::format("{}:\n\n{}", context, text), Buttons::Ok, Icon::Error});
    if (log::enabled())
        log::error(log::Target::Utils, "{}: {}", context, text);
    platform::exit_now(-1);
}

void exit_on_failure(const Error& error) {
    // The two-argument overload does not return, so the last line is reached only without a cause.
    // The message then serves twice: "X" gives a box titled "X" with "X:\n\nX".
    if (const Error* cause = error.cause())
        exit_on_failure(error.message(), *cause);
    exit_on_failure(error.message(), Error(error.message()));
}

} // namespace vorlen
