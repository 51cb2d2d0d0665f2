// The names of the folders vorlen's own changes work in inside a game folder, kept in one list:
// a journal is trusted to delete a scratch folder only when it carries one of them.
#pragma once

#include <array>
#include <string_view>

namespace vorlen {

/// Where a folder change stages new entries.
inline constexpr std::string_view kStagingName = ".vorlen-staging";
/// Where a folder change moves replaced and removed entries.
inline constexpr std::string_view kAsideName = ".vorlen-aside";
/// Where the switches of earlier builds kept what they removed (their journals are still finished).
inline constexpr std::string_view kRemovingName = ".vorlen-removing";

/// Where the undo history keeps what changes replaced and removed (never a scratch folder).
inline constexpr std::string_view kHistoryName = ".vorlen-history";

inline constexpr std::array kScratchNames{kStagingName, kAsideName, kRemovingName};

/// A move set whose scratch name is left from an earlier set works in `<name>-1`, `<name>-2`...
/// up to `<name>-<kScratchVariants - 1>`.
inline constexpr int kScratchVariants = 100;

/// Whether `name` (one path component) is one of kScratchNames or one of their variants.
bool is_scratch_name(std::string_view name);

} // namespace vorlen
