// Offering a newer release and replacing the running executable with it.
#pragma once

#include "app/app.h"

#include <string>
#include <vector>

namespace vorlen {

/// Remembers the process's full argument list (program name first) for the restart after an
/// update. main calls it once at start; without it the restart passes only the program path.
void set_program_arguments(std::vector<std::string> arguments);

/// Asks to update when the metadata names a newer version; on Yes downloads vorlen_new, moves
/// the running file to vorlen_old, puts the new one in place and restarts. May end the process.
void check_for_update(App& app);

/// Removes a leftover vorlen_old next to the executable; only logs.
void remove_old_executable();

} // namespace vorlen
