// What the user sees of the update offer's outcome.
#include "server/reports.h"

#include "utils/dialogs.h"
#include "utils/log.h"
#include "utils/paths.h"

#include <fmt/format.h>

namespace vorlen {

// Observable texts, spelling included: keep word for word.
void finish_update(App& app, const Result<UpdateOutcome>& outcome) {
    // A failed check leaves no outcome to pass on, so this path ends at the error box and
    // after_update is not called.
    if (!outcome) {
        show_error(outcome.error().to_string());
        return;
    }
    // Runs last on every path that has an outcome, after its boxes: the callback may end the
    // process, and a box placed after it might never be seen. An unset callback is skipped.
    const auto hand_on = [&] {
        if (app.after_update)
            app.after_update(*outcome);
    };
    switch (outcome->kind) {
    case UpdateOutcome::Kind::None:
        hand_on();
        return;
    case UpdateOutcome::Kind::Installed:
        // A failed start does not undo the update: the new version stays installed, so the user is
        // told to start it by hand and the outcome is handed on just as after a successful start.
        if (auto started = start_new_version(outcome->exe); !started) {
            log::warn(log::Target::App, "Failed to start new process: {}", started.error().to_string());
            message_box({.title = "Update sucessful but failed to restart",
                         .text = "The update was sucessfully installed but vorlen was not able to "
                                 "restart itself automatically. Please start it again manually.",
                         .buttons = Buttons::Ok,
                         .icon = Icon::Info});
        }
        hand_on();
        return;
    // Both kinds mean the new version could not be placed. They leave the switch to share the
    // first error box, and part ways after it.
    case UpdateOutcome::Kind::PutBack:
    case UpdateOutcome::Kind::Stranded:
        break;
    }
    message_box({.title = "Error during update",
                 .text = fmt::format("Failed to move new version into place: {}.\n\nTrying to "
                                     "restore current version.",
                                     outcome->move_error ? outcome->move_error->to_string() : ""),
                 .buttons = Buttons::Ok,
                 .icon = Icon::Error});
    if (outcome->kind == UpdateOutcome::Kind::PutBack) {
        hand_on();
        return;
    }
    // Only Stranded gets this far, so its user sees two boxes, the second naming both files needed
    // for a repair by hand. A missing restore_error leaves its place in the text empty.
    message_box({.title = "Error during restore",
                 .text = fmt::format("Failed to resture current version: {}\n\nThe backuped version is "
                                     "located at: {}\n\nYou can try to manually replace it with the "
                                     "downloaded latest version at {}.",
                                     outcome->restore_error ? outcome->restore_error->to_string() : "",
                                     path_to_utf8(outcome->old_file), path_to_utf8(outcome->new_file)),
                 .buttons = Buttons::Ok,
                 .icon = Icon::Error});
    hand_on();
}

} // namespace vorlen
