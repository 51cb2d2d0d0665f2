// What the user sees of the app operations' outcomes that more than one endpoint, or the start,
// shares: the update offer.
#pragma once

#include "app/self_update.h"

namespace vorlen {

/// Shows the outcome of check_for_update: the error box, the boxes of a failed placement, the
/// restart after an installed update; then hands the outcome to app.after_update, which ends the
/// process after an installed update and when neither version is left in place.
void finish_update(App& app, const Result<UpdateOutcome>& outcome);

} // namespace vorlen
