// Profiles and share codes: the store's endpoints, and the switch from one profile to another.
#include "server/profile_endpoints.h"

#include "app/history.h"
#include "app/profiles.h"
#include "app/state_file.h"
#include "data/game_change.h"
#include "data/game_setup.h"
#include "data/mod_switch.h"
#include "data/mods.h"
#include "data/plugin_config.h"
#include "server/answers.h"
#include "utils/dialogs.h"
#include "utils/download_cache.h"
#include "utils/files.h"
#include "utils/folder_change.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/progress.h"
#include "utils/text.h"
#include "utils/url.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> text_member(const Json& object, const char* name) {
    if (!object.is_object() || !object.contains(name) || !object[name].is_string())
        return std::nullopt;
    return object[name].get<std::string>();
}

// Observable texts in this file (answers, boxes, questions): keep word for word.

fs::path store_path(const App& app) { return profiles_path(app.data_file); }

// What an endpoint works on: the selected game, its stored profiles and the whole store.
struct Opened {
    SetupGame* game;
    ProfileStore store;
    GameProfiles profiles;
    bool just_captured = false; // nothing was stored: "Default" was read from the folder just now
};

Result<Opened> open_profiles(App& app) {
    SetupGame* game = app.selected_game();
    if (!game)
        return fail(std::string(kNoGame));
    auto store = TRY(load_profiles(store_path(app)));
    const auto stored = store.find(game->game.id);
    const bool captured = stored == store.end() || stored->second.profiles.empty();
    auto profiles = TRY(profiles_of(store, *game));
    return Opened{game, std::move(store), std::move(profiles), captured};
}

Result<void> store_profiles(const App& app, Opened& opened) {
    opened.store[opened.game->game.id] = opened.profiles;
    return save_profiles(store_path(app), opened.store);
}

// Observable text: keep word for word.
std::string no_profile(std::string_view name) { return fmt::format("There is no profile '{}'", to_valid_utf8(name)); }

// Stores the game's profiles and answers them as they now are.
ApiAnswer stored_answer(const App& app, Opened& opened) {
    if (auto saved = store_profiles(app, opened); !saved)
        return saved.error().to_string();
    return json_answer(to_json(opened.profiles));
}

// The active profile takes the setup as the folder shows it now (BepInEx rewrites its settings at
// every start).
Result<void> refresh_active(Opened& opened) {
    if (opened.just_captured)
        return {};
    Profile* active = find_profile(opened.profiles, opened.profiles.active);
    auto now = TRY(capture_profile(*opened.game, active ? active->name : opened.profiles.active));
    if (active)
        *active = std::move(now);
    else
        opened.profiles.profiles.push_back(std::move(now));
    return {};
}

// The game's own file wins over the common list, as everywhere.
const Mod* index_record(const App& app, const std::string& game_id, const std::string& id) {
    if (!app.metadata)
        return nullptr;
    if (auto game = app.metadata->game_mods.find(game_id); game != app.metadata->game_mods.end()) {
        if (auto mod = game->second.find(id); mod != game->second.end())
            return &mod->second;
    }
    auto common = app.metadata->mods.find(id);
    return common == app.metadata->mods.end() ? nullptr : &common->second;
}

} // namespace

ApiAnswer profiles_endpoint(App& app) {
    if (!app.selected_game())
        return json_answer(Json{{"active", nullptr}, {"profiles", Json::array()}});
    auto opened = open_profiles(app);
    if (!opened)
        return opened.error().to_string();
    // The active one as it is now, without writing anything.
    if (auto refreshed = refresh_active(*opened); !refreshed)
        return refreshed.error().to_string();
    return json_answer(to_json(opened->profiles));
}

ApiAnswer save_profile_endpoint(App& app, const ApiRequest& request) {
    auto name = read_string_body(request);
    if (!name)
        return name.error().to_string();
    if (auto checked = check_profile_name(*name); !checked)
        return checked.error().to_string();
    auto opened = open_profiles(app);
    if (!opened)
        return opened.error().to_string();
    auto profile = capture_profile(*opened->game, *name);
    if (!profile)
        return profile.error().to_string();
    if (Profile* taken = find_profile(opened->profiles, *name))
        *taken = std::move(*profile);
    else
        opened->profiles.profiles.push_back(std::move(*profile));
    opened->profiles.active = *name;
    return stored_answer(app, *opened);
}

ApiAnswer delete_profile_endpoint(App& app, const ApiRequest& request) {
    auto name = read_string_body(request);
    if (!name)
        return name.error().to_string();
    auto opened = open_profiles(app);
    if (!opened)
        return opened.error().to_string();
    const Profile* profile = find_profile(opened->profiles, *name);
    if (!profile)
        return no_profile(*name);
    if (profile == find_profile(opened->profiles, opened->profiles.active))
        return fmt::format("'{}' is the active profile; switch to another one first", profile->name);
    std::erase_if(opened->profiles.profiles, [&](const Profile& p) { return &p == profile; });
    return stored_answer(app, *opened);
}

ApiAnswer rename_profile_endpoint(App& app, const ApiRequest& request) {
    auto body = read_json_body(request);
    if (!body)
        return body.error().to_string();
    auto from = text_member(*body, "from");
    auto to = text_member(*body, "to");
    if (!from || !to)
        return std::string("Failed to parse request body: expected an object with the strings \"from\" and \"to\"");
    if (auto checked = check_profile_name(*to); !checked)
        return checked.error().to_string();
    auto opened = open_profiles(app);
    if (!opened)
        return opened.error().to_string();
    Profile* profile = find_profile(opened->profiles, *from);
    if (!profile)
        return no_profile(*from);
    // Another letter case of its own name is a rename; another profile's name is refused.
    if (const Profile* taken = find_profile(opened->profiles, *to); taken && taken != profile)
        return fmt::format("There is already a profile '{}'", taken->name);
    const bool active = profile == find_profile(opened->profiles, opened->profiles.active);
    profile->name = *to;
    if (active)
        opened->profiles.active = *to;
    return stored_answer(app, *opened);
}

ApiAnswer export_profile_endpoint(App& app, std::string_view name) {
    auto opened = open_profiles(app);
    if (!opened)
        return opened.error().to_string();
    if (equals_ignoring_case(name, opened->profiles.active)) {
        if (auto refreshed = refresh_active(*opened); !refreshed)
            return refreshed.error().to_string();
    }
    const Profile* profile = find_profile(opened->profiles, name);
    if (!profile)
        return no_profile(name);
    const std::string& game_id = opened->game->game.id;
    // What no import would take is not offered.
    if (dump_json(profile_file_json(game_id, *profile)).size() > kMaxCodeSize)
        return fmt::format("The profile '{}' is too large to share: its settings take more than {} KiB",
                           profile->name, kMaxCodeSize / 1024);
    return json_answer(Json{{"code", profile_code(game_id, *profile)},
                            {"file_name", profile->name + ".vorlen-profile.json"},
                            {"file", profile_file_json(game_id, *profile)}});
}

ApiAnswer import_profile_endpoint(App& app, const ApiRequest& request) {
    auto body = read_json_body(request);
    if (!body)
        return body.error().to_string();
    auto name = text_member(*body, "name");
    auto code = text_member(*body, "code");
    if (!name || !code)
        return std::string("Failed to parse request body: expected an object with the strings \"name\" and \"code\"");
    const bool preview = body->contains("preview") && (*body)["preview"] == true;
    if (!preview) {
        if (auto checked = check_profile_name(*name); !checked)
            return checked.error().to_string();
    }
    auto shared = read_profile_code(*code);
    if (!shared)
        return shared.error().to_string();
    auto opened = open_profiles(app);
    if (!opened)
        return opened.error().to_string();
    const std::string& game_id = opened->game->game.id;
    if (shared->game != game_id)
        return fmt::format("Invalid profile code: it is for the game '{}', not for '{}'", to_valid_utf8(shared->game), game_id);

    Json missing = Json::array();
    Json other_version = Json::array();
    Json mods = Json::array();
    for (const ProfileMod& mod : shared->profile.mods) {
        const Mod* listed = index_record(app, game_id, mod.id);
        if (!listed)
            missing.push_back(mod.id);
        else if (listed->version != mod.version)
            other_version.push_back(mod.id);
        mods.push_back(Json{{"id", mod.id}, {"version", mod.version.to_string()}, {"enabled", mod.enabled},
                            {"name", listed ? Json(listed->name) : Json(nullptr)}});
    }
    Json settings = Json::array();
    for (const auto& [file, text] : shared->profile.settings)
        settings.push_back(file);

    std::string saved_as = preview ? *name : free_profile_name(opened->profiles, *name);
    if (!preview) {
        shared->profile.name = saved_as;
        opened->profiles.profiles.push_back(std::move(shared->profile));
        if (auto saved = store_profiles(app, *opened); !saved)
            return saved.error().to_string();
    }
    return json_answer(Json{{"name", saved_as}, {"missing", std::move(missing)},
                            {"other_version", std::move(other_version)}, {"mods", std::move(mods)},
                            {"settings", std::move(settings)}, {"saved", !preview}});
}

namespace {

struct Install {
    Mod record; // at the version to install
    bool enabled = true;
};

// What a switch does, worked out before anything changes.
struct SwitchPlan {
    std::vector<std::string> removals; // mods the profile does not have
    std::vector<Install> installs;     // new, or in place of another release
    std::vector<std::string> toggles;
    std::vector<std::string> newest_instead; // "<name> <version>" of mods the cache lacks
};

bool is_zip(const Mod& mod) {
    auto url = split_url(mod.download);
    return url && url->path.ends_with(".zip");
}

Result<SwitchPlan> plan_switch(const App& app, const SetupGame& game, const Profile& target) {
    SwitchPlan plan;
    std::set<std::string> wanted;
    for (const ProfileMod& mod : target.mods)
        wanted.insert(mod.id);
    for (const auto& [id, installed] : game.mods) {
        if (!wanted.contains(id))
            plan.removals.push_back(id);
    }
    for (const ProfileMod& mod : target.mods) {
        auto installed = game.mods.find(mod.id);
        if (installed != game.mods.end() && installed->second.version == mod.version) {
            if (mod_enabled_on_disk(game, mod.id) != mod.enabled)
                plan.toggles.push_back(mod.id);
            continue;
        }
        const Mod* listed = index_record(app, game.game.id, mod.id);
        if (!listed)
            return fail(fmt::format("'{}' is not in the mod list", mod.id));
        Install install{*listed, mod.enabled};
        if (listed->version != mod.version) {
            // The listed release's hash and notes are not the older one's: its archive is checked
            // against the hash the cache kept for it.
            Mod older = *listed;
            older.version = mod.version;
            older.sha256.reset();
            older.changelog.reset();
            auto cached = cached_archive_path(mod_cache_name(game, older));
            if (is_zip(older) && cached && is_existing_file(*cached))
                install.record = std::move(older);
            else
                plan.newest_instead.push_back(fmt::format("{} {}", listed->name, mod.version.to_string()));
        }
        plan.installs.push_back(std::move(install));
    }
    std::sort(plan.removals.begin(), plan.removals.end());
    return plan;
}

// Archives not yet in the cache come first, so that a host that fails stops the switch before
// anything in the folder has changed.
Result<void> fetch_archives(const SetupGame& game, const SwitchPlan& plan) {
    for (const Install& install : plan.installs) {
        if (!is_zip(install.record))
            continue;
        auto cached = cached_archive_path(mod_cache_name(game, install.record));
        if (cached)
            TRY(fill_cache(install.record.download, *cached, install.record.sha256));
    }
    return {};
}

// The player's Cancel stops the switch before its change is applied.
Result<void> unless_cancelled() {
    if (Progress::global().cancel_requested())
        return fail("Cancelled");
    return {};
}

// The whole switch as one change of the game folder: the removals first (so that what they take
// may be placed again), then the installs, the switches and BepInEx/config. `after` becomes the
// record it leads to; nothing on disk changes but the staging folder.
Result<void> plan_whole_switch(FolderChange& change, SetupGame& after, const SwitchPlan& plan,
                               const Profile& target) {
    PlannedShares shares;
    for (const std::string& id : plan.removals) {
        TRY(unless_cancelled());
        TRY(plan_mod_removal(change, after, id, shares));
    }
    for (const Install& install : plan.installs) {
        TRY(unless_cancelled());
        for (const std::string& notice : TRY(plan_mod_install(change, after, install.record, install.enabled, shares)))
            log::info(log::Target::Server, "{}", notice);
    }
    for (const std::string& id : plan.toggles)
        TRY(plan_mod_toggle(change, after, id));
    TRY(plan_shares_cleanup(change, after, shares));
    const std::vector<fs::path> in_place = TRY(plan_settings_files(change, after, target.settings));
    // Written after the commit, these are copied for Undo first.
    if (ChangeRecorder* recorder = ChangeRecorder::current())
        for (const fs::path& path : in_place)
            TRY(recorder->keep_file_before_write(path));
    return unless_cancelled();
}

std::string without_nothing_changed(std::string text) {
    if (text.ends_with(kNothingChanged))
        text.resize(text.size() - kNothingChanged.size());
    return text;
}

Reply refused_switch() {
    ApiResponse response{.status = 204};
    return Reply(std::move(response), true);
}

Reply switch_failed() {
    ApiResponse response{.status = 204};
    response.outcome = Outcome::Refused;
    return Reply(std::move(response), false);
}

} // namespace

Reply switch_profile_endpoint(App& app, const ApiRequest& request, Questions& questions) {
    auto name = read_string_body(request);
    if (!name) {
        show_error(name.error().to_string());
        return refused_switch();
    }
    auto opened = open_profiles(app);
    if (!opened) {
        show_error(opened.error().to_string());
        return refused_switch();
    }
    SetupGame& game = *opened->game;
    if (!install_path_exists(game)) {
        show_error(std::string(kPathInvalid));
        return refused_switch();
    }
    const Profile* found = find_profile(opened->profiles, *name);
    if (!found) {
        show_error(no_profile(*name));
        return refused_switch();
    }
    const Profile target = *found;
    if (equals_ignoring_case(target.name, opened->profiles.active))
        return Reply(ApiResponse{.status = 204});
    // Until the change is applied nothing but the staging folder was written to.
    auto failed = [&](const Error& why, bool put_back_whole = true) {
        // Observable text: keep word for word.
        std::string text = fmt::format("Failed to switch to the profile '{}': {}", target.name,
                                       without_nothing_changed(why.to_string()));
        if (put_back_whole)
            text += kNothingChanged;
        show_error(text);
    };

    // The profile being left keeps what the folder holds now, its settings as BepInEx left them.
    if (auto kept = refresh_active(*opened); !kept) {
        failed(kept.error());
        return refused_switch();
    }
    const std::string leaving = opened->profiles.active;

    auto plan = plan_switch(app, game, target);
    if (!plan) {
        failed(plan.error());
        return refused_switch();
    }
    if (!plan->newest_instead.empty()) {
        std::string list;
        for (const std::string& mod : plan->newest_instead)
            list += "\n" + mod;
        const bool newest = questions.ask_yes_no(
            {"Versions not at hand",
             fmt::format("The download cache does not hold these versions, and the mod list no longer "
                         "offers them:{}\n\nSwitch to '{}' with their newest versions instead?",
                         list, target.name),
             platform::Icon::Question, platform::Answer::No});
        if (!newest)
            return refused_switch();
    }
    ProgressScope progress("Switching to the profile " + target.name);
    if (auto fetched = fetch_archives(game, *plan); !fetched) {
        failed(fetched.error());
        return refused_switch();
    }

    auto change = std::make_unique<FolderChange>(install_dir(game));
    SetupGame after = game;
    if (auto planned = plan_whole_switch(*change, after, *plan, target); !planned) {
        // A Cancel gets the one box dispatch shows for every cancelled action.
        if (!Progress::global().cancel_requested())
            failed(planned.error());
        return switch_failed();
    }
    if (ChangeRecorder* recorder = ChangeRecorder::current())
        recorder->name_switch(target.name, leaving);
    ChangeTag tag{.kind = std::string(change_kind::kSwitchProfile),
                  .mod = std::nullopt,
                  .action = fmt::format("switching to the profile {}", target.name),
                  .before = game,
                  .after = std::move(after),
                  .profile_before = leaving,
                  .profile_after = target.name};
    if (auto applied = apply_change(std::move(change), std::move(tag), game); !applied) {
        failed(applied.error(), applied.error().to_string().ends_with(kNothingChanged));
        return switch_failed();
    }
    // Applied, not yet committed: a kill from here on is undone or finished at the next start,
    // which then puts the active profile in step (make_profile_active).
    opened->profiles.active = target.name;
    if (auto stored = store_profiles(app, *opened); !stored)
        show_error(stored.error().to_string());
    return Reply(ApiResponse{.status = 204});
}

void follow_active_profile(App& app) {
    SetupGame* game = app.selected_game();
    if (!game)
        return;
    auto store = load_profiles(store_path(app));
    if (!store) {
        log::error(log::Target::Server, "Failed to update the active profile: {}", store.error().to_string());
        return;
    }
    if (!store->contains(game->game.id))
        return;
    Opened opened{game, std::move(*store), {}};
    opened.profiles = opened.store.at(game->game.id);
    Result<void> done = refresh_active(opened);
    if (done)
        done = store_profiles(app, opened);
    if (!done)
        log::error(log::Target::Server, "Failed to update the active profile: {}", done.error().to_string());
}

} // namespace vorlen

namespace vorlen {

void make_profile_active(App& app, const std::string& game_id, const std::string& active) {
    auto store = load_profiles(store_path(app));
    Result<void> done = store ? Result<void>() : std::unexpected(store.error());
    if (store && store->contains(game_id)) {
        GameProfiles& profiles = store->at(game_id);
        profiles.active = active;
        done = save_profiles(store_path(app), *store);
    }
    if (!done)
        log::error(log::Target::Server, "Failed to update the active profile: {}", done.error().to_string());
}

} // namespace vorlen
