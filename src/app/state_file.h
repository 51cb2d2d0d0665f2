// data.json and its backup protocol.
#pragma once

#include "app/app.h"
#include "data/records.h"
#include "utils/error.h"
#include "utils/questions.h"

#include <filesystem>

namespace vorlen {

/// Reads data.json. A missing or unreadable file with a readable data.json.bkp recovers the
/// backup (the unreadable file is kept as data.json.broken); without one, a missing file gives
/// an empty state (logged), and an unreadable one is kept as data.json.broken and fails with
/// "Your setup could not be read: <why>\nThe file was kept as '<path>'.\nvorlen starts with an
/// empty setup.", for which the caller shows the error and starts empty.
[[nodiscard]] Result<State> load_state(const std::filesystem::path& data_file);

/// Writes app.state to app.data_file, moving the previous file to data.json.bkp first and
/// putting it back when the write fails. When no backup can be made it asks whether to write
/// anyway. Returns the failures in the order met, for show_errors.
[[nodiscard]] Failures save_state(const App& app, Questions& questions);

/// Puts data.json.bkp back in place of data.json.
[[nodiscard]] Result<void> restore_backup(const App& app, const std::filesystem::path& backup);

} // namespace vorlen
