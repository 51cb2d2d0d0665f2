// vorlen's entry point: the order in which everything is started and stopped.
#include "app/app.h"
#include "app/config_file.h"
#include "app/instance.h"
#include "app/self_update.h"
#include "main/cli.h"
#include "main/launch_command.h"
#include "main/startup.h"
#include "main/window.h"
#include "server/metadata_refresh.h"
#include "server/server.h"
#include "utils/dialogs.h"
#include "utils/fatal.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/platform/platform.h"
#include "utils/secret.h"

#include <fmt/format.h>

#include "utils/paths.h"

#include <atomic>
#include <future>
#include <thread>

using namespace vorlen;

namespace {

std::thread start_server_thread(AppHandle app, std::promise<Result<std::uint16_t>> port, ApiSecret secret,
                                std::atomic<bool>& failed) {
    return std::thread([app = std::move(app), port = std::move(port), secret = std::move(secret), &failed]() mutable {
        try {
            run_server(std::move(app), std::move(port), std::move(secret));
        } catch (...) {
            failed = true;
            report_panic(describe_current_exception());
        }
    });
}

// Another instance on this data folder, with its port once it has published one, else why not.
struct Running {
    std::filesystem::path data_dir;
    std::optional<std::uint16_t> port;
    std::string port_problem;
};

// Runs before logging starts, so that a second start does not wipe the running instance's log
// file. Empty when this process is the instance, or when there is no data folder to lock (the
// start reports that folder's failure itself).
Result<std::optional<Running>> find_running_instance() {
    auto dir = app_dir(FolderKind::Data);
    if (!dir)
        return std::nullopt;
    auto claim = TRY(claim_instance(*dir));
    if (claim.held)
        return std::nullopt;
    return Running{*dir, claim.running_port, claim.port_problem};
}

// The running instance's page, once it has answered as vorlen with the secret it published: a
// damaged port file may name another program's port, and that page must not open as vorlen's.
Result<PageAddress> reach_running(const Running& running) {
    if (!running.port)
        return fail(running.port_problem);
    const RunningSecret secret = TRY(read_running_secret(running.data_dir));
    TRY(check_running_instance(*running.port, secret.secret));
    return PageAddress{.port = *running.port, .secret = secret.secret, .folder = secret.folder};
}

// A second start opens the running instance's page the way this one was asked to, and ends.
int hand_over(const Running& running, std::optional<UiMode> ui) {
    auto page = reach_running(running);
    if (!page) {
        const std::string log_file = path_to_utf8(running.data_dir / "vorlen.log");
        // Observable text: keep word for word.
        const std::string text = fmt::format(
            "vorlen is already running for this data folder, but it could not be reached: {}.\n\n"
            "Switch to its window, or end it and start vorlen again. Its address is in the line "
            "\"Started server on localhost:<port>\" of its log '{}'.",
            page.error().to_string(), log_file);
        log::warn(log::Target::Vorlen, "{}", text);
        message_box({.title = "vorlen is already running", .text = text, .buttons = Buttons::Ok,
                     .icon = Icon::Warning});
        return 0;
    }
    const std::string url = fmt::format("http://127.0.0.1:{}/", page->port);
    log::info(log::Target::Vorlen, "vorlen is already running for this data folder; its page is {}", url);
    UiMode mode = UiMode::None;
    if (ui)
        mode = *ui;
    else if (auto config_dir = app_dir(FolderKind::Config))
        mode = configured_ui_mode(*config_dir);
    (void)open_front_end(mode, *page);
    return 0;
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
    const std::vector<std::string> arguments = platform::arguments(argc, argv);
    const CommandLine command_line = parse_command_line(arguments);
    if (command_line.help && command_line.valid) {
        if (platform::attach_console())
            std::fputs(help_text().c_str(), stdout);
        else
            message_box({.title = "vorlen", .text = help_text(), .buttons = Buttons::Ok, .icon = Icon::Info});
        return 0;
    }
    if (command_line.launch)
        (void)platform::attach_console();

    const auto running = find_running_instance();
    const bool second = running && *running;
    log::setup(second ? platform::LogStart::Append : platform::LogStart::Truncate);
    if (!running)
        log::error(log::Target::Vorlen, "Going on without the single-instance lock: {}",
                   running.error().to_string());

    set_program_arguments(arguments);
    if (!command_line.valid) {
        // Observable text: keep word for word.
        show_error(fmt::format("Invalid arguments. {}", kUsage));
        return -1;
    }

    if (command_line.launch) {
        if (!second) {
            const int code = launch_here(command_line);
            release_instance();
            return code;
        }
        // Only a port that answers as vorlen with its secret gets that secret.
        auto page = reach_running(**running);
        if (!page) {
            // Observable text: keep word for word.
            log::error(log::Target::Vorlen, "vorlen is already running for this data folder, but it could not be reached: {}",
                       page.error().to_string());
            return 1;
        }
        return launch_through_running(page->port, page->secret, command_line);
    }

    if (second)
        return hand_over(**running, command_line.ui);

    auto started = start_app(command_line.ui);
    if (!started)
        exit_on_failure(started.error());
    AppHandle app = std::move(*started);
    auto secret = new_secret();
    if (!secret)
        exit_on_failure(secret.error());
    auto data_dir = app_dir(FolderKind::Data);
    if (!data_dir)
        exit_on_failure(data_dir.error());

    std::promise<Result<std::uint16_t>> port_sender;
    std::future<Result<std::uint16_t>> port_receiver = port_sender.get_future();
    std::atomic<bool> server_failed{false};
    // Once a page has signed in, the file that carried the secret to it has done its work.
    ApiSecret api_secret{.secret = *secret, .signed_in = [dir = *data_dir] { remove_open_pages(dir); }};
    std::thread server = start_server_thread(app, std::move(port_sender), std::move(api_secret), server_failed);

    const std::uint16_t port = receive_port(port_receiver);
    // Both published before the port is announced, so whoever learns it from the log finds them.
    PageAddress page{.port = port, .secret = *secret, .folder = *data_dir};
    if (auto published = publish_secret(*data_dir, *secret); published)
        page.folder = published->parent_path();
    else
        log::error(log::Target::Vorlen, "Failed to write vorlen.token: {}", published.error().to_string());
    if (auto published = publish_port(port); !published)
        log::error(log::Target::Vorlen, "Failed to write vorlen.port: {}", published.error().to_string());
    log::info(log::Target::Vorlen, "Started server on localhost:{}", port);
    fetch_metadata_in_background(app);

    UiMode mode;
    {
        auto guard = app->lock();
        mode = (*guard)->config.open_ui;
    }
    if (open_front_end(mode, page) == FrontEnd::WindowClosed) {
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
    release_instance();
    // Connection threads are detached: ending now could cut off the answer to the shutdown request.
    wait_for_answers();
    // A fetch still waiting for its host holds nothing of ours and is not waited for.
    if (metadata_fetch_running())
        platform::exit_now(0);
    return 0;
}
