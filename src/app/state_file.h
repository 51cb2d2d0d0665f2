// data.json and its backup protocol.
#pragma once

#include "app/app.h"
#include "data/records.h"

#include <filesystem>

namespace vorlen {

/// Reads data.json; never fails. A missing or unreadable file with a readable data.json.bkp
/// recovers the backup (the unreadable file is kept as data.json.broken).
State load_state(const std::filesystem::path& data_file);

/// Writes app.state to app.data_file, moving the previous file to data.json.bkp first and
/// putting it back when the write fails. Reports its own failures.
void save_state(App& app);

/// Puts data.json.bkp back in place of data.json.
void restore_backup(App& app, const std::filesystem::path& backup);

} // namespace vorlen
