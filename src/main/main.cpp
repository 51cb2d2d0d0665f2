// vorlen's entry point: the order in which everything is started and stopped.
#include "app/app.h"
#include "app/self_update.h"
#include "main/cli.h"
#include "main/startup.h"
#include "main/window.h"
#include "server/metadata_refresh.h"
#include "server/server.h"
#include "utils/dialogs.h"
#include "utils/fatal.h"
#include "utils/log.h"
#include "utils/platform/platform.h"

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <thread>

using namespace vorlen;

namespace {

std::thread start_server_thread(AppHandle app, std::promise<Result<std::uint16_t>> port,
                                std::atomic<bool>& failed) {
    return std::thread([app = std::move(app), port = std::move(port), &failed]() mutable {
        try {
            run_server(std::move(app), std::move(port));
        } catch (...) {
            failed = true;
            report_panic(describe_current_exception());
        }
    });
}

std::uint16_t receive_port(std::future<Result<std::uint16_t>>& port) {
    Result<std::uint16_t> bound = [&]() -> Result<std::uint16_t> {
        try {
            return port.get();
        } catch (const std::future_error&) {
            // Observable text: keep word for word.
            return fail("Startup Error on port::recv()", Error("receiving on a closed channel"));
        }
    }();
    if (!bound)
        exit_on_failure(bound.error());
    return *bound;
}

} // namespace

int main(int argc, char** argv) {
    install_fatal_hook();
    log::setup();

    const std::vector<std::string> arguments = platform::arguments(argc, argv);
    set_program_arguments(arguments);
    const CommandLine command_line = parse_command_line(arguments);
    if (!command_line.valid) {
        // Observable text: keep word for word.
        show_error("Invalid arguments. Usage: vorlen [--ui chromium|browser|none]");
        return -1;
    }

    auto started = start_app(command_line.ui);
    if (!started)
        exit_on_failure(started.error());
    AppHandle app = std::move(*started);

    std::promise<Result<std::uint16_t>> port_sender;
    std::future<Result<std::uint16_t>> port_receiver = port_sender.get_future();
    std::atomic<bool> server_failed{false};
    std::thread server = start_server_thread(app, std::move(port_sender), server_failed);

    const std::uint16_t port = receive_port(port_receiver);
    log::info(log::Target::Vorlen, "Started server on localhost:{}", port);
    fetch_metadata_in_background(app);

    UiMode mode;
    {
        auto guard = app->lock();
        mode = (*guard)->config.open_ui;
    }
    if (open_front_end(mode, fmt::format("http://127.0.0.1:{}/", port)) == FrontEnd::WindowClosed) {
        log::info(log::Target::Vorlen, "UI closed. Waiting for server to stop...");
        request_shutdown();
    }

    server.join();
    if (server_failed)
        log::error(log::Target::Vorlen, "Error while joining server thread: Any");

    if (auto guard = app->try_lock_unbroken())
        remove_old_executable();

    // The last handle may be a request thread's; its release saves the files, so wait for it.
    app.reset();
    SharedApp::wait_until_all_released();
    // A fetch still waiting for its host holds nothing of ours and is not waited for.
    if (metadata_fetch_running())
        platform::exit_now(0);
    return 0;
}
