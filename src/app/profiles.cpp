// Profiles in profiles.json, and share codes.
#include "app/profiles.h"

#include "data/mod_switch.h"
#include "data/mods.h"
#include "data/plugin_config.h"
#include "utils/files.h"
#include "utils/packed_text.h"
#include "utils/paths.h"
#include "utils/text.h"
#include "utils/url.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

// Observable texts: keep word for word.
constexpr std::string_view kCodePrefix = "vorlen1:";

// Counts the bytes that do not have the form 10xxxxxx, which is one per code point: "é" is 0xC3
// 0xA9 and counts as 1. The result means something only for valid UTF-8, so check_profile_name
// tests that first.
std::size_t utf8_length(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// C0, DEL and C1 (U+0080 to U+009F, in UTF-8 0xC2 0x80 to 0xC2 0x9F).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f)
            return true;
        // A byte from 0x80 to 0x9f is a control character only behind 0xc2; elsewhere it is part
        // of an ordinary one, as in "À" (0xC3 0x80). The bound on i + 1 covers a text that ends in
        // 0xc2.
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return true;
    }
    return false;
}

// Shared by profiles.json, the share code and to_json, and read back by read_mods. Renaming a
// member here makes existing files and codes unreadable.
Json mods_json(const std::vector<ProfileMod>& mods) {
    Json list = Json::array();
    for (const ProfileMod& mod : mods)
        list.push_back(Json{{"id", mod.id}, {"version", mod.version.to_string()}, {"enabled", mod.enabled}});
    return list;
}

Json settings_json(const std::map<std::string, std::string>& settings) {
    Json object = Json::object();
    for (const auto& [name, text] : settings)
        append_member(object, name, text);
    return object;
}

// The pointer returned points into `object`, so it holds only as long as that Json lives. `what`
// names the owner in the messages, for example: a mod has no "id".
Result<const Json*> member(const Json& object, const char* name, Json::value_t type, std::string_view what) {
    auto found = object.find(name);
    if (found == object.end())
        return fail(fmt::format("{} has no \"{}\"", what, name));
    // The JSON library keeps signed and unsigned integers as separate types, so a request for an
    // unsigned number takes either. A "v" of -1 passes here and is refused by read_shared's
    // comparison with 1.
    if (found->type() != type && !(type == Json::value_t::number_unsigned && found->is_number_integer()))
        return fail(fmt::format("\"{}\" of {} is a {}", name, what, found->type_name()));
    return &*found;
}

// The first bad entry refuses the whole list; no partial list is returned.
Result<std::vector<ProfileMod>> read_mods(const Json& list) {
    if (!list.is_array())
        return fail(fmt::format("\"mods\" is a {}, not a list", list.type_name()));
    std::vector<ProfileMod> mods;
    std::set<std::string> seen;
    for (const Json& entry : list) {
        if (!entry.is_object())
            return fail("a mod is not an object");
        const std::string id = TRY(member(entry, "id", Json::value_t::string, "a mod"))->get<std::string>();
        // Checked before the id is used in the messages below or stored.
        TRY(check_mod_id(id));
        const std::string version = TRY(member(entry, "version", Json::value_t::string, "a mod"))->get<std::string>();
        auto parsed = TRY_CTX(Version::parse(version), fmt::format("the version of '{}'", id));
        const bool enabled = TRY(member(entry, "enabled", Json::value_t::boolean, "a mod"))->get<bool>();
        // insert() reports false in `second` when the id was already there. Without this a profile
        // could hold two versions or switches for one mod.
        if (!seen.insert(id).second)
            return fail(fmt::format("the mod '{}' is listed twice", id));
        mods.push_back({id, std::move(parsed), enabled});
    }
    // Brings the list into the order Profile::mods promises, whatever order the input had. Ids are
    // unique by now, so there are no ties and the result is fully determined.
    std::sort(mods.begin(), mods.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return mods;
}

Result<std::map<std::string, std::string>> read_settings(const Json& object) {
    // Callers look "settings" up with find() because it is optional, not with member(), so its
    // type has not been checked yet.
    if (!object.is_object())
        return fail(fmt::format("\"settings\" is a {}, not an object", object.type_name()));
    std::map<std::string, std::string> settings;
    for (const auto& [name, text] : object.items()) {
        // Only a plain file name directly in BepInEx/config: nothing can climb out of it.
        if (!is_plain_cfg_name(name))
            return fail(fmt::format("'{}' is not a settings file name", to_valid_utf8(name)));
        if (!text.is_string())
            return fail(fmt::format("the settings file '{}' is a {}, not text", name, text.type_name()));
        settings.emplace(name, text.get<std::string>());
    }
    return settings;
}

Result<Profile> read_profile(const Json& entry) {
    if (!entry.is_object())
        return fail("a profile is not an object");
    Profile profile;
    profile.name = TRY(member(entry, "name", Json::value_t::string, "a profile"))->get<std::string>();
    // Names from the file obey the same rule as new ones, so a name edited by hand into something
    // invalid makes load_profiles fail.
    TRY(check_profile_name(profile.name));
    profile.mods = TRY(read_mods(*TRY(member(entry, "mods", Json::value_t::array, "a profile"))));
    // Absent settings leave the map empty, whereas "name" and "mods" are required.
    if (auto settings = entry.find("settings"); settings != entry.end())
        profile.settings = TRY(read_settings(*settings));
    return profile;
}

Result<SharedProfile> read_shared(std::string_view text) {
    // The limit applies twice: here to the text as given, and in unpack_text to what comes out,
    // since a short packed text can unpack to a much longer one.
    if (text.size() > kMaxCodeSize)
        return fail(fmt::format("it is longer than {} KiB", kMaxCodeSize / 1024));
    std::string json_text;
    if (text.starts_with(kCodePrefix))
        json_text = TRY(unpack_text(text.substr(kCodePrefix.size()), kMaxCodeSize));
    else if (text.starts_with('{'))
        json_text = std::string(text);
    else
        return fail("it does not begin with \"vorlen1:\"");
    auto json = TRY(parse_json(json_text));
    if (!json.is_object())
        return fail("it does not hold an object");
    // The version is tested before the other members are read, so a code with another layout is
    // reported as another version and not as lacking some member.
    const Json& version = *TRY(member(json, "v", Json::value_t::number_unsigned, "the code"));
    if (version != 1)
        return fail(fmt::format("it is of version {}, this vorlen reads version 1", version.dump()));
    SharedProfile shared;
    shared.game = TRY(member(json, "game", Json::value_t::string, "the code"))->get<std::string>();
    shared.profile.mods = TRY(read_mods(*TRY(member(json, "mods", Json::value_t::array, "the code"))));
    if (auto settings = json.find("settings"); settings != json.end())
        shared.profile.settings = TRY(read_settings(*settings));
    return shared;
}

} // namespace

Result<void> check_profile_name(std::string_view name) {
    auto refuse = [&](std::string_view why) {
        // Observable text: keep word for word.
        return fail(fmt::format("Invalid profile name: '{}' ({})", to_valid_utf8(name), why));
    };
    // Comes first because the length and the control character test below both rely on well-formed
    // UTF-8.
    if (to_valid_utf8(name) != name)
        return refuse("it is not valid UTF-8");
    const std::size_t length = utf8_length(name);
    // Characters, not bytes: 64 times "é" takes 128 bytes and is accepted.
    if (length < 1 || length > 64)
        return refuse("a name has 1 to 64 characters");
    if (name.find_first_of("/\\") != std::string_view::npos)
        return refuse("a name has no \"/\" or \"\\\"");
    if (has_control_character(name))
        return refuse("a name has no control characters");
    return {};
}

// Names that differ only in letter case count as the same profile. The result is null when there
// is none; otherwise it points into the vector, so adding or removing profiles can invalidate it.
const Profile* find_profile(const GameProfiles& profiles, std::string_view name) {
    auto found = std::find_if(profiles.profiles.begin(), profiles.profiles.end(),
                              [&](const Profile& profile) { return equals_ignoring_case(profile.name, name); });
    return found == profiles.profiles.end() ? nullptr : &*found;
}

Profile* find_profile(GameProfiles& profiles, std::string_view name) {
    // The cast to const selects the other overload; without it this function would call itself
    // forever. Casting const away again is allowed because the caller passed a non-const object.
    return const_cast<Profile*>(find_profile(static_cast<const GameProfiles&>(profiles), name));
}

std::string free_profile_name(const GameProfiles& profiles, const std::string& name) {
    if (!find_profile(profiles, name))
        return name;
    // Ends because each candidate differs and the profiles are finite in number. With "Raid" and
    // "raid (2)" present, "Raid" becomes "Raid (3)", as letter case is ignored.
    for (int n = 2;; ++n) {
        std::string candidate = fmt::format("{} ({})", name, n);
        if (!find_profile(profiles, candidate))
            return candidate;
    }
}

fs::path profiles_path(const fs::path& data_file) { return data_file.parent_path() / "profiles.json"; }

// One unreadable entry fails the whole load. Dropping it instead would hand out a shortened store,
// and the next save would then erase the dropped profiles from the file.
Result<ProfileStore> load_profiles(const fs::path& path) {
    ProfileStore store;
    if (!entry_exists(path))
        return store;
    auto context = [&] { return fmt::format("Failed to read '{}'", path_to_utf8(path)); };
    // The limit is 64 times that of a single share code, 64 MiB, because this file holds the
    // profiles of all games.
    const std::string text = TRY_CTX(read_plain_file(path, 64 * kMaxCodeSize), context());
    auto json = TRY_CTX(parse_json(text), context());
    if (!json.is_object())
        return fail(context(), Error("it does not hold an object"));
    for (const auto& [game, entry] : json.items()) {
        if (!entry.is_object())
            return fail(context(), Error(fmt::format("the entry of '{}' is not an object", game)));
        GameProfiles profiles;
        profiles.active = TRY_CTX(member(entry, "active", Json::value_t::string, "a game"), context())->get<std::string>();
        // The list belongs to `json`, not to a temporary, so it stays valid throughout the loop.
        for (const Json& profile : *TRY_CTX(member(entry, "profiles", Json::value_t::array, "a game"), context()))
            profiles.profiles.push_back(TRY_CTX(read_profile(profile), context()));
        store.emplace(game, std::move(profiles));
    }
    return store;
}

// Must write the members that load_profiles and read_profile ask for. The profiles keep their
// order, as they are stored in a JSON array.
Result<void> save_profiles(const fs::path& path, const ProfileStore& store) {
    Json json = Json::object();
    for (const auto& [game, profiles] : store) {
        Json list = Json::array();
        for (const Profile& profile : profiles.profiles)
            list.push_back(Json{{"name", profile.name}, {"mods", mods_json(profile.mods)},
                                {"settings", settings_json(profile.settings)}});
        Json entry{{"active", profiles.active}, {"profiles", std::move(list)}};
        append_member(json, game, std::move(entry));
    }
    TRY_CTX(replace_file(path, dump_json(json), platform::Sync::ToDisk),
            fmt::format("Failed to save '{}'", path_to_utf8(path)));
    return {};
}

Result<Profile> capture_profile(const SetupGame& game, std::string name) {
    Profile profile;
    profile.name = std::move(name);
    // A mod whose files are missing is recorded as off. The && also means that its switch on disk
    // is looked up only when the files are there.
    for (const auto& [id, mod] : game.mods)
        profile.mods.push_back({id, mod.version, !mod_files_missing(game, id) && mod_enabled_on_disk(game, id)});
    std::sort(profile.mods.begin(), profile.mods.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    // Settings that cannot be read fail the capture, so a profile never silently lacks them.
    profile.settings = TRY(read_settings_texts(game));
    return profile;
}

// An entry without any profiles is treated like no entry. The result is a copy and the store is
// not changed, so a "Default" made here lasts only if the caller stores it.
Result<GameProfiles> profiles_of(const ProfileStore& store, const SetupGame& game) {
    if (auto found = store.find(game.game.id); found != store.end() && !found->second.profiles.empty())
        return found->second;
    GameProfiles profiles;
    profiles.active = std::string(kDefaultProfile);
    // Takes the same name as `active` above, so the active profile is one that exists.
    profiles.profiles.push_back(TRY(capture_profile(game, std::string(kDefaultProfile))));
    return profiles;
}

// The counterpart of read_shared. The profile's name is left out, so whoever reads the code has to
// supply one.
Json profile_file_json(std::string_view game_id, const Profile& profile) {
    Json json = Json::object();
    // Has to equal the version read_shared accepts; raising one without the other makes new codes
    // unreadable.
    json["v"] = 1;
    json["game"] = std::string(game_id);
    json["mods"] = mods_json(profile.mods);
    json["settings"] = settings_json(profile.settings);
    return json;
}

std::string profile_code(std::string_view game_id, const Profile& profile) {
    return std::string(kCodePrefix) + pack_text(dump_json(profile_file_json(game_id, profile)));
}

// Trims first because the prefix is matched at the very first character: a space or line break
// copied along with a code would otherwise refuse it.
Result<SharedProfile> read_profile_code(std::string_view text) {
    // Observable text: keep word for word.
    return TRY_CTX(read_shared(trim(text, " \t\r\n")), "Invalid profile code");
}

// Unlike in profiles.json, "settings" is a list of file names without their texts. read_settings
// expects an object, so this output cannot be read back as a profile.
Json to_json(const GameProfiles& profiles) {
    Json list = Json::array();
    for (const Profile& profile : profiles.profiles) {
        Json settings = Json::array();
        for (const auto& [name, text] : profile.settings)
            settings.push_back(name);
        list.push_back(Json{{"name", profile.name}, {"mods", mods_json(profile.mods)}, {"settings", std::move(settings)}});
    }
    return Json{{"active", profiles.active}, {"profiles", std::move(list)}};
}

} // namespace vorlen
