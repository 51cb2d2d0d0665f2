// The stored copy of the metadata: read at start, written after every complete fetch.
#include "app/metadata_store.h"

#include "data/json.h"
#include "utils/files.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"

#include <fmt/format.h>

#include <chrono>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "metadata.json";
constexpr std::string_view kTempSuffix = ".tmp";

// key is what is looked up; path only names the member in error texts.
Result<std::string> string_member(const Json& object, std::string_view key, std::string_view path) {
    auto found = object.find(key);
    if (found == object.end())
        return fail(fmt::format("missing field `{}`", path));
    if (!found->is_string())
        return fail(fmt::format("invalid type at {}: expected a string", path));
    return found->get<std::string>();
}

} // namespace

// The copy sits beside the data file: /d/data.json gives /d/metadata.json.
fs::path stored_metadata_path(const fs::path& data_file) { return data_file.parent_path() / kFileName; }

std::int64_t now_ms() {
    using namespace std::chrono;
    // The system clock is used because the value is stored and read by later runs; a steady
    // clock's readings mean nothing after a restart.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A required member that is missing or has the wrong type fails the whole read, so a partly filled
// copy is never returned.
Result<StoredMetadata> read_stored_metadata(std::string_view text) {
    auto json = TRY(parse_json(text));
    if (!json.is_object())
        return fail("invalid type at the top level: expected an object");
    StoredMetadata stored;
    auto fetched = json.find("fetched");
    if (fetched == json.end())
        return fail("missing field `fetched`");
    // A number with a fraction part, such as 5.0, is a float to the JSON library and is refused.
    if (!fetched->is_number_integer())
        return fail("invalid type at fetched: expected an integer");
    stored.fetched_ms = fetched->get<std::int64_t>();
    stored.meta = TRY(string_member(json, "meta", "meta"));
    auto games = json.find("games");
    if (games == json.end())
        return fail("missing field `games`");
    if (!games->is_object())
        return fail("invalid type at games: expected an object");
    // An empty games object is valid and leaves game_files empty; a single entry that isn't a
    // string rejects the copy.
    for (const auto& [id, file] : games->items()) {
        if (!file.is_string())
            return fail(fmt::format("invalid type at games.{}: expected a string", id));
        stored.game_files[id] = file.get<std::string>();
    }
    return stored;
}

// The downloaded texts are written as JSON strings, not as nested objects. A meta of {"a":1} is
// stored escaped inside quotes, so reading gives back the same text, spacing and member order
// included.
std::string write_stored_metadata(const StoredMetadata& stored) {
    Json games = Json::object();
    for (const auto& [id, file] : stored.game_files)
        games[id] = file;
    Json json = Json::object();
    json["fetched"] = stored.fetched_ms;
    json["meta"] = stored.meta;
    json["games"] = std::move(games);
    return dump_json(json);
}

// One game file that doesn't parse fails the whole conversion, unlike a download, which skips it.
// The context names the culprit, "meta" or "games." and the id.
Result<Metadata> metadata_from_stored(const StoredMetadata& stored) {
    auto in = TRY_CTX(read_metadata_in(stored.meta), "meta");
    Metadata metadata = make_metadata(std::move(in));
    for (const auto& [id, file] : stored.game_files) {
        auto game_mods = TRY_CTX(read_game_mods(file), fmt::format("games.{}", id));
        metadata.game_mods[id] = mods_by_id(std::move(game_mods.mods));
    }
    return metadata;
}

std::optional<LoadedMetadata> load_stored_metadata(const fs::path& path) {
    // Checked first so that an ordinary start without a copy logs no warning.
    if (!entry_exists(path))
        return std::nullopt;
    // TRY returns from the enclosing function on failure. The lambda, called at once, catches
    // those returns as a Result, so all three steps share the one warning below.
    auto loaded = [&]() -> Result<LoadedMetadata> {
        auto text = TRY(read_whole_file(path));
        auto stored = TRY(read_stored_metadata(text));
        return LoadedMetadata{TRY(metadata_from_stored(stored)), stored.fetched_ms};
    }();
    if (!loaded) {
        log::warn(log::Target::App, "Ignoring the stored metadata '{}': {}", path_to_utf8(path),
                  loaded.error().to_string());
        return std::nullopt;
    }
    return std::move(*loaded);
}

Result<void> save_stored_metadata(const fs::path& path, const StoredMetadata& stored) {
    fs::path temporary = path;
    // += appends to the file name, giving metadata.json.tmp, where / would add a path component.
    // The old copy stays untouched until the rename.
    temporary += kTempSuffix;
    // A failed write may leave a partial file, so it is deleted. The result of that deletion is
    // ignored, and the caller gets the error that caused it.
    if (auto written = platform::write_file_durable(temporary, write_stored_metadata(stored)); !written) {
        (void)platform::delete_file(temporary);
        return std::unexpected(std::move(written).error());
    }
    // Reached only after the write succeeded, so the previous copy is replaced by a complete one
    // or, if the move fails, the new file is dropped.
    if (auto moved = platform::move_replace(temporary, path); !moved) {
        (void)platform::delete_file(temporary);
        return std::unexpected(std::move(moved).error());
    }
    return {};
}

} // namespace vorlen
