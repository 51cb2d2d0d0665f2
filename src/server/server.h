// The local HTTP server on 127.0.0.1: embedded front-end files and the API below /api/.
#pragma once

#include "app/app.h"

#include <atomic>
#include <cstdint>
#include <future>

namespace vorlen {

/// Set once by the shutdown endpoint or after the application window closed; never cleared.
std::atomic<bool>& shutdown_flag();

/// The server thread's body: binds 127.0.0.1 at the configured port, sends the real port, serves
/// until the shutdown flag is set. Fatal failures end the process.
void run_server(AppHandle app, std::promise<std::uint16_t> port);

} // namespace vorlen
