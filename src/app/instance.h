// One vorlen per data folder: the lock that says so, and the running instance's port and API
// secret beside it.
#pragma once

#include "utils/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

/// What claim_instance found.
struct InstanceClaim {
    /// This process now holds the data folder's lock (`vorlen.lock`) until release_instance()
    /// or its end, however it ends.
    bool held = false;
    /// Otherwise: the port the running instance serves its page on, once it has published one.
    std::optional<std::uint16_t> running_port;
    /// Otherwise, without a port: why none could be read ("its port file ... is missing").
    std::string port_problem;
};

/// Takes the lock of the data folder `data_dir`, or finds the instance that holds it. A running
/// instance that is still starting is given a moment to publish its port; a port file that stays
/// missing or holds no port is reported at once after that. One that ends meanwhile leaves the
/// lock to this process.
[[nodiscard]] Result<InstanceClaim> claim_instance(const std::filesystem::path& data_dir);

/// Writes the port the server listens on into `vorlen.port` beside the lock (whole or not at
/// all), for a second start to find. Does nothing unless this process holds the lock.
[[nodiscard]] Result<void> publish_port(std::uint16_t port);

/// Writes the run's API secret as `vorlen.token` in `data_dir` (a private file, written whole and
/// renamed into place), or, where that folder cannot hold a private file, in the runtime folder's
/// `vorlen/`. Returns the file's path; it is removed with the port file.
[[nodiscard]] Result<std::filesystem::path> publish_secret(const std::filesystem::path& data_dir,
                                                           std::string_view secret);

/// The secret of the instance running on `data_dir` and the folder its file is in.
struct RunningSecret {
    std::string secret;
    std::filesystem::path folder;
};
[[nodiscard]] Result<RunningSecret> read_running_secret(const std::filesystem::path& data_dir);

/// Writes `vorlen-open.html` into `folder`: a private page that forwards the browser to `url`
/// (the address that signs the page in, secret included), so the secret never stands on a
/// command line. Returns the file's path.
[[nodiscard]] Result<std::filesystem::path> write_open_page(const std::filesystem::path& folder,
                                                            std::string_view url);

/// Removes every `vorlen-open.html` that write_open_page may have written for `data_dir`'s
/// instance: in the secret's folders and in the home folder (for sandboxed browsers).
void remove_open_pages(const std::filesystem::path& data_dir);

/// The address of a local file as a browser takes it: file:///...
std::string file_url(const std::filesystem::path& path);

/// Removes the port and secret files and releases the lock: at the end of the run, and just before a
/// self-update starts the new executable, which must find the data folder free.
void release_instance();

} // namespace vorlen
