// The metadata fetch that follows the start, and fetching again on request: downloaded outside
// the application lock, swapped in under it, and what it brings shown without it.
#pragma once

#include "app/app.h"

#include <memory>

namespace vorlen {

enum class FetchTrigger { Start, Refresh };

/// Downloads the metadata and swaps it in, which refreshes the selected game. The
/// first time fresh metadata arrives in a run, its update offer is asked and its notices are
/// shown. Logs "Metadata loaded", or why the fetch failed. A complete fetch is stored for the
/// next start. Fetches never overlap. Returns whether the fetch succeeded.
bool refresh_metadata(const std::weak_ptr<SharedApp>& app, FetchTrigger trigger);

/// Runs the start's fetch on a thread of its own; actions that need metadata wait for it
/// (SharedApp::wait_for_first_metadata).
void fetch_metadata_in_background(const std::shared_ptr<SharedApp>& app);

/// Whether a fetch is running now: one still waiting for a host at the end is not waited for.
bool metadata_fetch_running();

} // namespace vorlen
