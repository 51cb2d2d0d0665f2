// One vorlen per data folder: the lock that says so, and the running instance's port beside it.
#pragma once

#include "utils/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vorlen {

/// What claim_instance found.
struct InstanceClaim {
    /// This process now holds the data folder's lock (`vorlen.lock`) until release_instance()
    /// or its end, however it ends.
    bool held = false;
    /// Otherwise: the port the running instance serves its page on, once it has published one.
    std::optional<std::uint16_t> running_port;
};

/// Takes the lock of the data folder `data_dir`, or finds the instance that holds it. A running
/// instance that is still starting is given a while to publish its port; one that ends meanwhile
/// leaves the lock to this process.
[[nodiscard]] Result<InstanceClaim> claim_instance(const std::filesystem::path& data_dir);

/// Writes the port the server listens on into `vorlen.port` beside the lock (whole or not at
/// all), for a second start to find. Does nothing unless this process holds the lock.
[[nodiscard]] Result<void> publish_port(std::uint16_t port);

/// Removes the port file and releases the lock: at the end of the run, and just before a
/// self-update starts the new executable, which must find the data folder free.
void release_instance();

} // namespace vorlen
