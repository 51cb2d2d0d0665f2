// The last metadata that was fetched whole, kept in the data folder so that a start without the
// network still has a mod list.
#pragma once

#include "data/records.h"
#include "utils/error.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

/// The files exactly as they were downloaded, so that a stored copy is read by the same readers
/// as a fresh one.
struct StoredMetadata {
    std::int64_t fetched_ms = 0; // when it was fetched, ms since the Unix epoch
    std::string meta;            // meta.json
    std::map<std::string, std::string> game_files; // game id -> games/<id>.json
};

/// `metadata.json` in the data folder holding `data_file`.
std::filesystem::path stored_metadata_path(const std::filesystem::path& data_file);

/// Reads a stored copy: `{"fetched": <ms>, "meta": <text>, "games": {<id>: <text>}}`; other
/// members are skipped, so a copy written by another version still reads.
[[nodiscard]] Result<StoredMetadata> read_stored_metadata(std::string_view text);

/// The compact text of a stored copy.
std::string write_stored_metadata(const StoredMetadata& stored);

/// The metadata a stored copy describes, its files read as if they had just been downloaded.
[[nodiscard]] Result<Metadata> metadata_from_stored(const StoredMetadata& stored);

struct LoadedMetadata {
    Metadata metadata;
    std::int64_t fetched_ms = 0;
};

/// The stored copy at `path`: absent when there is none; one that cannot be read or used is
/// logged and ignored, never fatal.
std::optional<LoadedMetadata> load_stored_metadata(const std::filesystem::path& path);

/// Writes the copy through a temporary file in the same folder and a rename, so that a killed
/// write leaves the previous copy whole.
[[nodiscard]] Result<void> save_stored_metadata(const std::filesystem::path& path,
                                                const StoredMetadata& stored);

/// Milliseconds since the Unix epoch, now.
std::int64_t now_ms();

} // namespace vorlen
