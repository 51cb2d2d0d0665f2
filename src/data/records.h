// The records vorlen keeps, downloads and shows, and their JSON form.
//
// Reading: unknown members are skipped, a duplicate key or a missing required member is an error
// naming it, wrong types are errors, null is accepted where a member may be null. Writing: every
// member, in table order, null for an absent optional value; map members and the set of shown
// messages sorted, so the same record always gives the same text.
#pragma once

#include "data/json.h"
#include "data/version.h"
#include "utils/error.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorlen {

struct Game {
    std::string id;
    std::string name;
    std::optional<std::string> appid;
    std::vector<std::string> recommended_mods;
};

struct Mod {
    std::string id;
    std::string name;
    std::string download;
    Version version;
    bool extract_to_root = false;
    std::optional<std::vector<std::string>> files;
    bool dev_mod = false;
    std::optional<std::string> source;
    std::optional<std::string> homepage;
    std::optional<std::string> description;
    std::optional<VersionReq> vorlen_version;
    /// What the release changed, as plain text.
    std::optional<std::string> changelog;
    /// The SHA-256 (hex) the repository lists for the download; what is downloaded must match.
    std::optional<std::string> sha256;
};

/// A file an install wrote where one was already: the game's own, another mod's, or one no mod
/// owns. The copy it replaced is kept below `vorlen-originals` in the game folder.
struct ReplacedFile {
    /// Relative to the game folder with "/", as in `installed_files`.
    std::string path;
    /// The hash (hash_file) of what this install wrote, so that a file changed since (a game
    /// update) is never taken for the mod's.
    std::string hash;
    /// Above every owner of the file before it (an owner without an entry is at 0): the owner
    /// with the highest layer that is switched on has its bytes in place.
    int layer = 1;
};

/// The size and hash (hash_file) of a file as an install wrote it, so that Verify can tell a file
/// that was changed since.
struct FileSum {
    std::uint64_t size = 0;
    std::string hash;
    bool operator==(const FileSum&) const = default;
};

/// Relative path with "/" (as in `installed_files`) to what the install wrote there.
using FileSums = std::map<std::string, FileSum>;

struct InstalledMod {
    Mod m;
    Version version;
    bool enabled = true;
    /// What the install created below the game folder, relative with "/": files, and folders
    /// ending in "/". Absent in records written before vorlen kept it.
    std::optional<std::vector<std::string>> installed_files;
    /// Which of those files replaced one that was there. Absent in records written before vorlen
    /// kept it, and when the install replaced nothing.
    std::optional<std::vector<ReplacedFile>> replaced_files;
    /// Every file the install wrote with its size and hash. Absent in records written before
    /// vorlen kept it.
    std::optional<FileSums> file_sums;
    /// The download the install came from and the SHA-256 the repository listed for it (`m`
    /// follows the repository's newest release; a repair needs the installed one).
    std::optional<std::string> installed_from;
    std::optional<std::string> installed_sha256;
};

struct BepInExInfo {
    std::optional<Version> version;
    bool enabled = true;
    std::optional<std::string> hash;
    /// Every file the loader's install wrote (the two entry files where they are while it is
    /// switched on). Absent in records written before vorlen kept it.
    std::optional<FileSums> file_sums;
};

struct SetupGame {
    Game game;
    std::string install_path; // exactly as the user gave it
    std::unordered_map<std::string, InstalledMod> mods;
    std::optional<BepInExInfo> bep_in_ex;
    /// Whether the folder held the game's executable when it was set up (false: the player kept
    /// it anyway). Absent in records written before vorlen kept it.
    std::optional<bool> recognised;
};

struct State {
    std::optional<std::string> selected_game;
    std::unordered_map<std::string, SetupGame> games;
    std::unordered_set<std::string> shown_messages;
};

enum class MessageIcon { Info, Question, Error, Warning };

struct Message {
    std::string id;
    VersionReq version; // default: matches every version
    std::string message;
    MessageIcon icon = MessageIcon::Info;
    bool show_always = false;
};

struct GameMods {
    std::vector<Mod> mods;
};

struct MetadataIn {
    Version version;
    std::vector<Game> games;
    std::vector<Mod> mods;
    std::map<std::string, std::string> downloads;
    std::vector<Message> messages;
};

struct Metadata {
    Version version;
    std::map<std::string, std::string> downloads;
    std::vector<Message> messages;
    std::unordered_map<std::string, Game> games;
    std::unordered_map<std::string, Mod> mods;
    std::unordered_map<std::string, std::unordered_map<std::string, Mod>> game_mods;
};

/// Builds Metadata from the downloaded file: maps keyed by id, a later duplicate winning;
/// game_mods empty.
Metadata make_metadata(MetadataIn in);

/// Map keyed by mod id, a later duplicate winning.
std::unordered_map<std::string, Mod> mods_by_id(std::vector<Mod> mods);

// Reading from JSON text. Errors say what is wrong and where.
[[nodiscard]] Result<State> read_state(std::string_view text);
[[nodiscard]] Result<MetadataIn> read_metadata_in(std::string_view text);
[[nodiscard]] Result<GameMods> read_game_mods(std::string_view text);
[[nodiscard]] Result<Mod> read_mod(std::string_view text);
[[nodiscard]] Result<Message> read_message(std::string_view text);

// Writing.
Json to_json(const Game& game);
Json to_json(const Mod& mod);
/// How much of a record to write: all of it, or what the page shows (without what only Verify,
/// Repair and Undo read: each file's sum and where the release came from).
enum class RecordDetail { Whole, Shown };
Json to_json(const InstalledMod& mod, RecordDetail detail = RecordDetail::Whole);
Json to_json(const BepInExInfo& info, RecordDetail detail = RecordDetail::Whole);
Json to_json(const SetupGame& game, RecordDetail detail = RecordDetail::Whole);
Json to_json(const State& state);
/// The `games` member of the state, an object from game id to SetupGame.
Json games_to_json(const std::unordered_map<std::string, SetupGame>& games,
                   RecordDetail detail = RecordDetail::Whole);
/// An object from mod id to Mod.
Json mods_to_json(const std::unordered_map<std::string, Mod>& mods);

/// Compact text of the state, as stored in data.json.
std::string write_state(const State& state);

} // namespace vorlen
