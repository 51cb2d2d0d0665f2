// Changes to a set-up game's folder with the record they lead to, so that a start after a kill
// can put the record in step with what it finished or undid.
#pragma once

#include "data/records.h"
#include "utils/error.h"
#include "utils/folder_change.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

/// Appended to the error of a change that was put back whole.
inline constexpr std::string_view kNothingChanged = "\n\nNothing was changed.";

/// The kinds of game folder change, as the journal names them.
namespace change_kind {
inline constexpr std::string_view kInstall = "install";
inline constexpr std::string_view kUpdate = "update";
inline constexpr std::string_view kRemove = "remove";
inline constexpr std::string_view kSwitchOff = "switch_off";
inline constexpr std::string_view kSwitchOn = "switch_on";
inline constexpr std::string_view kInstallLoader = "install_loader";
inline constexpr std::string_view kRemoveLoader = "remove_loader";
inline constexpr std::string_view kEnableLoader = "enable_loader";
inline constexpr std::string_view kDisableLoader = "disable_loader";
inline constexpr std::string_view kRepair = "repair";
inline constexpr std::string_view kRepairLoader = "repair_loader";
inline constexpr std::string_view kUndo = "undo";
inline constexpr std::string_view kSwitchProfile = "switch_profile";
} // namespace change_kind

/// What a journalled change was doing: its kind, the game and mod it concerns, its description
/// for the log, and the game's record before and after it (what recovery puts back).
struct ChangeTag {
    std::string kind;
    std::optional<std::string> mod;
    std::string action;
    SetupGame before;
    SetupGame after;
    /// A profile switch: the game's active profile before and after it.
    std::optional<std::string> profile_before;
    std::optional<std::string> profile_after;
};

/// The tag's JSON: {"kind", "game", "mod", "action", "before", "after"}, and for a profile switch
/// "profile_before" and "profile_after".
std::string write_change_tag(const ChangeTag& tag);
/// Reads a tag that write_change_tag() wrote, or the earlier JSON form without "kind", "game"
/// and "mod" (a journal left by an earlier build is finished after an upgrade).
[[nodiscard]] Result<ChangeTag> read_change_tag(std::string_view text);

/// The text tag that earlier builds journalled a switch with: "disable mod <id>" or
/// "enable mod <id>". Empty when `text` is not one.
struct TextSwitchTag {
    bool off;
    std::string id;
};
std::optional<TextSwitchTag> read_text_switch_tag(std::string_view text);

/// The record change a text switch tag stands for, against the current record `game` (such a
/// tag carries no record): the mod's `enabled` before and after the switch.
ChangeTag change_of_text_switch(const TextSwitchTag& tag, const SetupGame& game);

/// Applies `change` (journalled in the journal of the DeferredCommits alive on this thread) and
/// makes `game` the record it leads to; the commit is left to that DeferredCommits (which puts
/// the record back should the commit fail), or done at once when there is none. On failure the
/// folder and `game` are as they were, and the error ends with kNothingChanged (unless something
/// could not be put back).
[[nodiscard]] Result<void> apply_change(std::unique_ptr<FolderChange> change, ChangeTag tag, SetupGame& game);

} // namespace vorlen
