// Profiles: named sets of installed mods (versions and switches) and plugin settings, kept per
// game in profiles.json beside data.json, and the share code that carries one as a line of text.
#pragma once

#include "data/json.h"
#include "data/records.h"
#include "data/version.h"
#include "utils/error.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

inline constexpr std::string_view kDefaultProfile = "Default";
/// The most a share code may take, as code and as the JSON it holds.
inline constexpr std::size_t kMaxCodeSize = 1024 * 1024;

struct ProfileMod {
    std::string id;
    Version version;
    bool enabled = true;
};

struct Profile {
    std::string name;
    std::vector<ProfileMod> mods;                 // by id
    std::map<std::string, std::string> settings; // the *.cfg files directly in BepInEx/config
};

struct GameProfiles {
    std::string active;
    std::vector<Profile> profiles;
};

/// By game id.
using ProfileStore = std::map<std::string, GameProfiles>;

/// 1 to 64 characters, none of them "/", "\" or a control character, valid UTF-8. Fails with
/// "Invalid profile name: '<name>' (…)".
[[nodiscard]] Result<void> check_profile_name(std::string_view name);

/// The profile named `name`, letter case ignored.
Profile* find_profile(GameProfiles& profiles, std::string_view name);
const Profile* find_profile(const GameProfiles& profiles, std::string_view name);

/// `name`, or the first of "<name> (2)", "<name> (3)", … that no profile has.
std::string free_profile_name(const GameProfiles& profiles, const std::string& name);

/// profiles.json beside `data_file`.
std::filesystem::path profiles_path(const std::filesystem::path& data_file);

/// The stored profiles; none when the file is not there.
[[nodiscard]] Result<ProfileStore> load_profiles(const std::filesystem::path& path);
/// Writes the file whole or not at all.
[[nodiscard]] Result<void> save_profiles(const std::filesystem::path& path, const ProfileStore& store);

/// The game's setup as it is now: its mods, their versions and switches as the folder shows them,
/// and its settings files read from disk.
[[nodiscard]] Result<Profile> capture_profile(const SetupGame& game, std::string name);

/// The game's profiles: the stored ones, else "Default" holding the setup as it is now.
[[nodiscard]] Result<GameProfiles> profiles_of(const ProfileStore& store, const SetupGame& game);

/// `{"v":1,"game":<id>,"mods":[{"id","version","enabled"}],"settings":{"<file>":"<text>"}}`.
Json profile_file_json(std::string_view game_id, const Profile& profile);
/// "vorlen1:" + the packed compact text of profile_file_json().
std::string profile_code(std::string_view game_id, const Profile& profile);

/// What a code or a profile file holds.
struct SharedProfile {
    std::string game;
    Profile profile; // unnamed
};

/// Reads a share code or the text of a profile file (a JSON object). Ids, versions and settings
/// names go through the same rules as everywhere (a settings name is a plain `.cfg` name, nothing
/// more); unknown members are ignored. Fails with "Invalid profile code: <why>".
[[nodiscard]] Result<SharedProfile> read_profile_code(std::string_view text);

/// The stored form of the profiles of one game, as GET /api/profiles shows them.
Json to_json(const GameProfiles& profiles);

} // namespace vorlen
