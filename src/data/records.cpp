// Records and their JSON: strict readers that name the path of a bad value, and writers that
// give the same text for the same state.
#include "data/records.h"

#include "data/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

namespace vorlen {

namespace {

using detail::read_bool;
using detail::where;
using detail::wrong_type;

// ---- where a value sits, for error messages ----

std::string member_path(std::string_view parent, std::string_view key) {
    // An empty parent is the top of the document, which gets no leading dot. Paths grow as the
    // readers go down: "mods", then "mods[3]" from element_path, then "mods[3].id".
    if (parent.empty())
        return std::string(key);
    return fmt::format("{}.{}", parent, key);
}

// The index counts from 0, as in JSON tools, so the first element of "mods" is "mods[0]".
std::string element_path(std::string_view parent, std::size_t index) {
    return fmt::format("{}[{}]", parent, index);
}

// ---- values ----

Result<std::string> read_string(const Json& value, const std::string& path) {
    // Nothing is converted: the number 5 is refused where "5" is wanted.
    if (!value.is_string())
        return wrong_type(value, path, "a string");
    return value.get<std::string>();
}

// Puts the path between the parser's "invalid ... `text`" and its reason.
Error at_path(const Error& error, std::string_view path) {
    // Only the outer message gets the path. The cause is carried over as a cause, so the reason
    // still follows the path when the error is printed.
    std::string outer = fmt::format("{} at {}", error.message(), where(path));
    if (error.cause())
        return Error(std::move(outer), *error.cause());
    return Error(std::move(outer));
}

// Fails in two ways, both naming the path: the value is not a string, or it is a string that
// Version::parse refuses.
Result<Version> read_version(const Json& value, const std::string& path) {
    auto text = TRY(read_string(value, path));
    auto version = Version::parse(text);
    if (!version)
        return std::unexpected(at_path(version.error(), path));
    return version;
}

Result<VersionReq> read_version_req(const Json& value, const std::string& path) {
    auto text = TRY(read_string(value, path));
    auto req = VersionReq::parse(text);
    if (!req)
        return std::unexpected(at_path(req.error(), path));
    return req;
}

// The texts an icon may have in JSON. A new MessageIcon value needs a row here before a message
// can use it.
constexpr detail::NameTable<MessageIcon, 4> kIcons = {{
    {"Info", MessageIcon::Info},
    {"Question", MessageIcon::Question},
    {"Error", MessageIcon::Error},
    {"Warning", MessageIcon::Warning},
}};

Result<MessageIcon> read_icon(const Json& value, const std::string& path) {
    return detail::read_enum(value, path, kIcons);
}

// What a reader returns and the value inside it: for read_string, Result<std::string> and
// std::string. The templates below take their types from these, so a reader must be callable with
// (const Json&, const std::string&) and return a Result.
template <class Read>
using ReadResult = std::invoke_result_t<Read, const Json&, const std::string&>;
template <class Read>
using ReadValue = typename ReadResult<Read>::value_type;

// All or nothing: TRY leaves at the first element that fails, with that element's path in the
// error, and the items read so far are dropped.
template <class Read>
Result<std::vector<ReadValue<Read>>> read_array(const Json& value, const std::string& path,
                                                Read read) {
    if (!value.is_array())
        return wrong_type(value, path, "an array");
    std::vector<ReadValue<Read>> items;
    items.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i)
        items.push_back(TRY(read(value[i], element_path(path, i))));
    return items;
}

// The caller names Map, since it can't be deduced from the arguments. Keys go into the error path
// unescaped, so a key that holds dots, such as "a.dll" under "file_sums", shows as
// "file_sums.a.dll". As in read_array, one bad member fails the whole map.
template <class Map, class Read>
Result<Map> read_object_map(const Json& value, const std::string& path, Read read) {
    if (!value.is_object())
        return wrong_type(value, path, "an object");
    Map map;
    for (const auto& [key, item] : value.items())
        map.emplace(key, TRY(read(item, member_path(path, key))));
    return map;
}

// Turns a reader of one element into a reader of an array of them, with the same (value, path)
// shape, so that ObjectReader's methods can take it like any plain reader.
template <class Read>
auto array_reader(Read read) {
    // The reader is captured by copy because the lambda outlives this call's parameter.
    return [read](const Json& value, const std::string& path) {
        return read_array(value, path, read);
    };
}

// As array_reader, for an object whose keys are free, such as the mods of a game. The result has
// no order of its own; map_to_json sorts again when writing.
template <class Read>
auto map_reader(Read read) {
    return [read](const Json& value, const std::string& path) {
        return read_object_map<std::unordered_map<std::string, ReadValue<Read>>>(value, path,
                                                                                 read);
    };
}

Result<std::vector<std::string>> read_strings(const Json& value, const std::string& path) {
    return read_array(value, path, read_string);
}

// Repeated strings collapse: ["a", "a"] gives a set of one. The strings are moved out of the
// temporary vector, not copied.
Result<std::unordered_set<std::string>> read_string_set(const Json& value,
                                                        const std::string& path) {
    auto items = TRY(read_strings(value, path));
    return std::unordered_set<std::string>(std::make_move_iterator(items.begin()),
                                           std::make_move_iterator(items.end()));
}

Result<std::map<std::string, std::string>> read_string_map(const Json& value,
                                                           const std::string& path) {
    return read_object_map<std::map<std::string, std::string>>(value, path, read_string);
}

// ---- objects ----

// One JSON object read member by member; members it is not asked for are skipped.
class ObjectReader {
public:
    // The constructor is private, so a reader exists only for a value that passed this check, and
    // find can rely on having an object.
    [[nodiscard]] static Result<ObjectReader> open(const Json& value, std::string_view path) {
        if (!value.is_object())
            return wrong_type(value, path, "an object");
        return ObjectReader(value, std::string(path));
    }

    template <class Read>
    ReadResult<Read> required(std::string_view key, Read read) const {
        // A member that is present but null is not missing here: it goes to the reader, which
        // refuses it as a wrong type.
        const Json* value = find(key);
        if (!value) {
            // At the top of the document there is no path to name, so the " at ..." part is left
            // out.
            if (m_path.empty())
                return fail(fmt::format("missing field `{}`", key));
            return fail(fmt::format("missing field `{}` at {}", key, m_path));
        }
        return read(*value, member_path(m_path, key));
    }

    /// Absent takes the fallback; null is a wrong type like any other.
    template <class Read>
    ReadResult<Read> optional(std::string_view key, ReadValue<Read> fallback, Read read) const {
        const Json* value = find(key);
        if (!value)
            return fallback;
        return read(*value, member_path(m_path, key));
    }

    /// Absent and null both mean none.
    template <class Read>
    Result<std::optional<ReadValue<Read>>> nullable(std::string_view key, Read read) const {
        const Json* value = find(key);
        if (!value || value->is_null())
            return std::nullopt;
        // TRY takes the value out of the reader's Result so that it can be wrapped again as an
        // optional. A present value of the wrong type is still an error, not none.
        return TRY(read(*value, member_path(m_path, key)));
    }

private:
    ObjectReader(const Json& value, std::string path) : m_value(value), m_path(std::move(path)) {}

    const Json* find(std::string_view key) const {
        // end() is turned into a null pointer so that callers can tell an absent member from one
        // that is null, which gives a pointer to a null Json.
        auto it = m_value.find(std::string(key));
        return it == m_value.end() ? nullptr : &*it;
    }

    // Refers to the caller's value and does not own it, so the value must outlive the reader. The
    // read functions below keep to this by using their reader only within the call that was given
    // the value.
    const Json& m_value;
    std::string m_path;
};

// Members are read in the order written here, and the first that fails decides the error. A
// document with several mistakes therefore reports one at a time.
Result<Game> read_game(const Json& value, const std::string& path) {
    auto object = TRY(ObjectReader::open(value, path));
    Game game;
    game.id = TRY(object.required("id", read_string));
    game.name = TRY(object.required("name", read_string));
    game.appid = TRY(object.nullable("appid", read_string));
    game.recommended_mods = TRY(object.required("recommended_mods", read_strings));
    return game;
}

// Shared by the metadata lists, a single mod's text and the "m" of an installed mod, so a change
// here touches saved state too. A new member should go through optional or nullable: with
// required, records written before it existed would no longer read.
Result<Mod> read_mod_value(const Json& value, const std::string& path) {
    auto object = TRY(ObjectReader::open(value, path));
    Mod mod;
    mod.id = TRY(object.required("id", read_string));
    mod.name = TRY(object.required("name", read_string));
    mod.download = TRY(object.required("download", read_string));
    mod.version = TRY(object.required("version", read_version));
    // optional and nullable treat null differently: "extract_to_root": null fails, while "files":
    // null means none.
    mod.extract_to_root = TRY(object.optional("extract_to_root", false, read_bool));
    mod.files = TRY(object.nullable("files", read_strings));
    mod.dev_mod = TRY(object.optional("dev_mod", false, read_bool));
    mod.source = TRY(object.nullable("source", read_string));
    mod.homepage = TRY(object.nullable("homepage", read_string));
    mod.description = TRY(object.nullable("description", read_string));
    mod.vorlen_version = TRY(object.nullable("vorlen_version", read_version_req));
    mod.changelog = TRY(object.nullable("changelog", read_string));
    mod.sha256 = TRY(object.nullable("sha256", read_string));
    return mod;
}

Result<int> read_layer(const Json& value, const std::string& path) {
    // The type test must come first, since get would convert a fraction or throw on a string. An
    // unsigned number too large for int64_t turns negative in the conversion, so
    // 18446744073709551615 becomes -1 and fails the lower bound. What passes is 1 to 2147483647,
    // which fits the int returned.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 1 ||
        value.get<std::int64_t>() > std::numeric_limits<int>::max())
        return wrong_type(value, path, "a whole number above 0");
    return static_cast<int>(value.get<std::int64_t>());
}

Result<ReplacedFile> read_replaced_file(const Json& value, const std::string& path) {
    auto object = TRY(ObjectReader::open(value, path));
    ReplacedFile file;
    file.path = TRY(object.required("path", read_string));
    file.hash = TRY(object.required("hash", read_string));
    file.layer = TRY(object.required("layer", read_layer));
    return file;
}

// Unlike a layer, a size may be 0, as an empty file has.
Result<std::uint64_t> read_size(const Json& value, const std::string& path) {
    // Json keeps signed and unsigned integers as different kinds. The second half lets in a number
    // held as signed when it isn't negative; -1 and 5.0 are both refused.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
        return wrong_type(value, path, "a whole number of bytes");
    return value.get<std::uint64_t>();
}

Result<FileSum> read_file_sum(const Json& value, const std::string& path) {
    auto object = TRY(ObjectReader::open(value, path));
    FileSum sum;
    sum.size = TRY(object.required("size", read_size));
    sum.hash = TRY(object.required("hash", read_string));
    return sum;
}

// Writes the form that sums_reader reads: each path as a key, with an object of "size" and "hash"
// as its value.
Json file_sums_json(const FileSums& sums) {
    Json json = Json::object();
    for (const auto& [path, sum] : sums)
        append_member(json, path, Json{{"size", sum.size}, {"hash", sum.hash}});
    return json;
}

// read_object_map needs its Map type spelled out and can't be handed over as it is, so this lambda
// fixes it to FileSums and gives the usual reader shape.
auto sums_reader() {
    return [](const Json& value, const std::string& path) {
        return read_object_map<FileSums>(value, path, read_file_sum);
    };
}

// The version beside "m" is required and read apart from m.version, so the two may differ. The
// members after "enabled" are nullable, so records that lack them still read.
Result<InstalledMod> read_installed_mod(const Json& value, const std::string& path) {
    auto object = TRY(ObjectReader::open(value, path));
    InstalledMod mod;
    mod.m = TRY(object.required("m", read_mod_value));
    mod.version = TRY(object.required("version", read_version));
    mod.enabled = TRY(object.required("enabled", read_bool));
    mod.installed_files = TRY(object.nullable("installed_files", read_strings));
    // An absent list reads as none and [] as an empty list, but to_json writes neither, so an
    // empty list comes back as none after saving and reading.
    mod.replaced_files = TRY(object.nullable("replaced_files", array_reader(read_replaced_file)));
    mod.file_sums = TRY(object.nullable("file_sums", sums_reader()));
    mod.installed_from = TRY(object.nullable("installed_from", read_string));
    mod.installed_sha256 = TRY(object.nullable("installed_sha256", read_string));
    return mod;
}

// Only "enabled" must be there; an unknown version, hash or set of sums is none.
Result<BepInExInfo> read_bep_in_ex(const Json& value, const std::string& path) {
    auto object = TRY(ObjectReader::open(value, path));
    BepInExInfo info;
    info.version = TRY(object.nullable("version", read_version));
    info.enabled = TRY(object.required("enabled", read_bool));
    info.hash = TRY(object.nullable("hash", read_string));
    info.file_sums = TRY(object.nullable("file_sums", sums_reader()));
    return info;
}

// The mods are keyed by the member names of the "mods" object; the id inside each mod is not
// compared with its key.
Result<SetupGame> read_setup_game(const Json& value, const std::string& path) {
    auto object = TRY(ObjectReader::open(value, path));
    SetupGame game;
    game.game = TRY(object.required("game", read_game));
    game.install_path = TRY(object.required("install_path", read_string));
    game.mods = TRY(object.required("mods", map_reader(read_installed_mod)));
    game.bep_in_ex = TRY(object.nullable("bep_in_ex", read_bep_in_ex));
    game.recognised = TRY(object.nullable("recognised", read_bool));
    return game;
}

// The root of the saved state. Errors from any depth carry the full path, for example
// "games.g.mods.x.version" for a bad version of mod x in game g. Whether selected_game names one
// of the games is not checked here, so callers have to look it up.
Result<State> read_state_value(const Json& value, const std::string& path) {
    auto object = TRY(ObjectReader::open(value, path));
    State state;
    state.selected_game = TRY(object.nullable("selected_game", read_string));
    state.games = TRY(object.required("games", map_reader(read_setup_game)));
    state.shown_messages = TRY(object.required("shown_messages", read_string_set));
    return state;
}

Result<Message> read_message_value(const Json& value, const std::string& path) {
    auto object = TRY(ObjectReader::open(value, path));
    Message message;
    message.id = TRY(object.required("id", read_string));
    // An absent version takes a default VersionReq and an absent icon becomes Info, but a null in
    // either place fails, as optional passes it to the reader.
    message.version = TRY(object.optional("version", VersionReq(), read_version_req));
    message.message = TRY(object.required("message", read_string));
    message.icon = TRY(object.optional("icon", MessageIcon::Info, read_icon));
    message.show_always = TRY(object.optional("show_always", false, read_bool));
    return message;
}

// Games and mods stay lists here, duplicates included. make_metadata turns them into maps by id.
Result<MetadataIn> read_metadata_in_value(const Json& value, const std::string& path) {
    auto object = TRY(ObjectReader::open(value, path));
    MetadataIn in;
    in.version = TRY(object.required("version", read_version));
    in.games = TRY(object.required("games", array_reader(read_game)));
    in.mods = TRY(object.required("mods", array_reader(read_mod_value)));
    in.downloads = TRY(object.required("downloads", read_string_map));
    in.messages = TRY(object.required("messages", array_reader(read_message_value)));
    return in;
}

Result<GameMods> read_game_mods_value(const Json& value, const std::string& path) {
    auto object = TRY(ObjectReader::open(value, path));
    GameMods game_mods;
    game_mods.mods = TRY(object.required("mods", array_reader(read_mod_value)));
    return game_mods;
}

// The way from text to record that the public readers share. The path starts empty, which is what
// makes member_path and the missing-field message leave it out at the top. The parsed value lives
// until the reader returns, and the records hold their own copies, so nothing points into it
// afterwards.
template <class Read>
ReadResult<Read> read_text(std::string_view text, Read read) {
    auto value = TRY(parse_json(text));
    return read(value, std::string());
}

// ---- writing ----

Json nullable_json(const std::optional<std::string>& value) {
    // None is written as an explicit null, which ObjectReader::nullable reads back as none.
    return value ? Json(*value) : Json(nullptr);
}

// Map members sorted by key, so the same state always gives the same text.
template <class Map>
std::vector<const typename Map::value_type*> sorted_entries(const Map& map) {
    // Pointers to the map's own entries spare copying whole records just to sort them. They hold
    // only while the map is alive and its entries are not erased, so use the result at once.
    std::vector<const typename Map::value_type*> entries;
    entries.reserve(map.size());
    for (const auto& entry : map)
        entries.push_back(&entry);
    // Keys compare byte by byte, so "10" comes before "9" and "Z" before "a". Keys in a map are
    // unique, so there are no ties whose order could vary.
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    return entries;
}

// The extra arguments are handed to each entry's to_json: a RecordDetail for games and installed
// mods, nothing for a plain Mod, whose overload takes no detail.
template <class Map, class... Detail>
Json map_to_json(const Map& map, Detail... detail) {
    Json object = Json::object();
    for (const auto* entry : sorted_entries(map))
        append_member(object, entry->first, to_json(entry->second, detail...));
    return object;
}

} // namespace

// Takes its input by value and moves the parts out, so a caller that is done with the MetadataIn
// can move it in and avoid copying the lists.
Metadata make_metadata(MetadataIn in) {
    Metadata metadata;
    metadata.version = std::move(in.version);
    metadata.downloads = std::move(in.downloads);
    metadata.messages = std::move(in.messages);
    // When two games share an id, the later one in the list replaces the earlier.
    for (auto& game : in.games)
        metadata.games.insert_or_assign(game.id, std::move(game));
    metadata.mods = mods_by_id(std::move(in.mods));
    return metadata;
}

// The last mod listed with an id wins, whatever its version: 1.1.0 followed by 1.0.0 with the same
// id leaves 1.0.0. The id is copied into the key, and the stored mod keeps its own.
std::unordered_map<std::string, Mod> mods_by_id(std::vector<Mod> mods) {
    std::unordered_map<std::string, Mod> map;
    for (auto& mod : mods)
        map.insert_or_assign(mod.id, std::move(mod));
    return map;
}

Result<State> read_state(std::string_view text) { return read_text(text, read_state_value); }
Result<MetadataIn> read_metadata_in(std::string_view text) {
    return read_text(text, read_metadata_in_value);
}
Result<GameMods> read_game_mods(std::string_view text) {
    return read_text(text, read_game_mods_value);
}
Result<Mod> read_mod(std::string_view text) { return read_text(text, read_mod_value); }
Result<Message> read_message(std::string_view text) {
    return read_text(text, read_message_value);
}

// Every member is written, with null for a missing appid, so all that read_game requires is there.
Json to_json(const Game& game) {
    Json json = Json::object();
    json["id"] = game.id;
    json["name"] = game.name;
    json["appid"] = nullable_json(game.appid);
    json["recommended_mods"] = game.recommended_mods;
    return json;
}

Json to_json(const Mod& mod) {
    Json json = Json::object();
    json["id"] = mod.id;
    json["name"] = mod.name;
    json["download"] = mod.download;
    json["version"] = mod.version.to_string();
    json["extract_to_root"] = mod.extract_to_root;
    // Both branches are Json because the conditional needs one common type. None becomes null and
    // an empty list becomes [], so the two stay apart when read back.
    json["files"] = mod.files ? Json(*mod.files) : Json(nullptr);
    json["dev_mod"] = mod.dev_mod;
    json["source"] = nullable_json(mod.source);
    json["homepage"] = nullable_json(mod.homepage);
    json["description"] = nullable_json(mod.description);
    json["vorlen_version"] = mod.vorlen_version ? Json(mod.vorlen_version->text()) : Json(nullptr);
    // Only when there is one: records without it read and write as they always have.
    if (mod.changelog)
        json["changelog"] = *mod.changelog;
    // Written only when listed, so records without it read as before.
    if (mod.sha256)
        json["sha256"] = *mod.sha256;
    return json;
}

// With Shown, the record stops before file_sums, installed_from and installed_sha256. Text made
// that way still reads, but as a record without them, so it can't stand in for the saved one.
Json to_json(const InstalledMod& mod, RecordDetail detail) {
    Json json = Json::object();
    json["m"] = to_json(mod.m);
    json["version"] = mod.version.to_string();
    json["enabled"] = mod.enabled;
    json["installed_files"] = mod.installed_files ? Json(*mod.installed_files) : Json(nullptr);
    // Written only when there is one, so records that replaced nothing read as before.
    if (mod.replaced_files && !mod.replaced_files->empty()) {
        // The entries keep the order they have in the record; unlike the maps, this list is not
        // sorted.
        Json replaced = Json::array();
        for (const ReplacedFile& file : *mod.replaced_files)
            replaced.push_back(Json{{"path", file.path}, {"hash", file.hash}, {"layer", file.layer}});
        json["replaced_files"] = std::move(replaced);
    }
    if (detail == RecordDetail::Shown)
        return json;
    // Unlike replaced_files, sums that are present but empty are written, as {}, and so stay
    // distinct from none when read back.
    if (mod.file_sums)
        json["file_sums"] = file_sums_json(*mod.file_sums);
    if (mod.installed_from)
        json["installed_from"] = *mod.installed_from;
    if (mod.installed_sha256)
        json["installed_sha256"] = *mod.installed_sha256;
    return json;
}

Json to_json(const BepInExInfo& info, RecordDetail detail) {
    Json json = Json::object();
    json["version"] = info.version ? Json(info.version->to_string()) : Json(nullptr);
    json["enabled"] = info.enabled;
    json["hash"] = nullable_json(info.hash);
    // Only the sums depend on the detail; the hash is written either way.
    if (info.file_sums && detail == RecordDetail::Whole)
        json["file_sums"] = file_sums_json(*info.file_sums);
    return json;
}

// The one detail given here reaches every mod and BepInEx, so a game is never written partly whole
// and partly shown.
Json to_json(const SetupGame& game, RecordDetail detail) {
    Json json = Json::object();
    json["game"] = to_json(game.game);
    json["install_path"] = game.install_path;
    json["mods"] = map_to_json(game.mods, detail);
    json["bep_in_ex"] = game.bep_in_ex ? to_json(*game.bep_in_ex, detail) : Json(nullptr);
    json["recognised"] = game.recognised ? Json(*game.recognised) : Json(nullptr);
    return json;
}

Json to_json(const State& state) {
    // The set is copied and sorted because its iteration order is unspecified and may differ
    // between two equal sets.
    std::vector<std::string> shown(state.shown_messages.begin(), state.shown_messages.end());
    std::sort(shown.begin(), shown.end());
    Json json = Json::object();
    json["selected_game"] = nullable_json(state.selected_game);
    json["games"] = games_to_json(state.games);
    json["shown_messages"] = shown;
    return json;
}

// For callers that need the games without the rest of the state. to_json(State) uses it too, so
// both give a game the same form at the same detail.
Json games_to_json(const std::unordered_map<std::string, SetupGame>& games, RecordDetail detail) {
    return map_to_json(games, detail);
}

Json mods_to_json(const std::unordered_map<std::string, Mod>& mods) { return map_to_json(mods); }

// The counterpart of read_state. Games, the mods in each and the shown messages have all been
// sorted by this point, so the order in which they were added doesn't show in the text.
std::string write_state(const State& state) { return dump_json(to_json(state)); }

} // namespace vorlen
