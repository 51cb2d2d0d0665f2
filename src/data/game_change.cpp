// Journal tags of game folder changes: the action and the record before and after it.
#include "data/game_change.h"

#include "data/json.h"
#include "utils/relative_path.h"

#include <fmt/format.h>

namespace vorlen {

namespace {

// A set-up game is read back through the state reader, which knows its every member.
Result<SetupGame> read_setup_game(const Json& value) {
    // The record is wrapped as the only game of an otherwise empty state, under the placeholder
    // key "g", so a malformed record fails in read_state and TRY hands that error to the caller.
    Json state = Json::object();
    state["selected_game"] = nullptr;
    state["games"] = Json::object();
    state["games"]["g"] = value;
    state["shown_messages"] = Json::array();
    auto read = TRY(read_state(dump_json(state)));
    return std::move(read.games.at("g"));
}

// The same error with `suffix` after its innermost message, where the shown text ends.
Error ending_with(const Error& error, std::string_view suffix) {
    // Recurses down the cause chain and rebuilds each level with its own message: "A" caused by
    // "B" becomes "A" caused by "B" plus the suffix.
    if (!error.cause())
        return Error(error.message() + std::string(suffix));
    return Error(error.message(), ending_with(*error.cause(), suffix));
}

} // namespace

std::string write_change_tag(const ChangeTag& tag) {
    Json json = Json::object();
    json["kind"] = tag.kind;
    json["game"] = tag.before.game.id;
    // A missing mod is written as null, which the is_string() test in read_change_tag turns back
    // into no mod.
    json["mod"] = tag.mod ? Json(*tag.mod) : Json(nullptr);
    json["action"] = tag.action;
    json["before"] = to_json(tag.before);
    json["after"] = to_json(tag.after);
    if (tag.profile_before)
        json["profile_before"] = *tag.profile_before;
    if (tag.profile_after)
        json["profile_after"] = *tag.profile_after;
    return dump_json(json);
}

Result<ChangeTag> read_change_tag(std::string_view text) {
    auto json = TRY(parse_json(text));
    // Only the action and the two records are required; is_object() and contains() come first so
    // that no member is looked up in a value that lacks it.
    if (!json.is_object() || !json.contains("action") || !json["action"].is_string() ||
        !json.contains("before") || !json.contains("after"))
        return fail("not the record of a game folder change");
    ChangeTag tag{.kind = {},
                  .mod = std::nullopt,
                  .action = json["action"].get<std::string>(),
                  .before = TRY(read_setup_game(json["before"])),
                  .after = TRY(read_setup_game(json["after"]))};
    // From here on a member that is absent or not a string keeps its default, an empty kind or no
    // value, and the tag is still accepted.
    if (json.contains("kind") && json["kind"].is_string())
        tag.kind = json["kind"].get<std::string>();
    if (json.contains("mod") && json["mod"].is_string())
        tag.mod = json["mod"].get<std::string>();
    if (json.contains("profile_before") && json["profile_before"].is_string())
        tag.profile_before = json["profile_before"].get<std::string>();
    if (json.contains("profile_after") && json["profile_after"].is_string())
        tag.profile_after = json["profile_after"].get<std::string>();
    return tag;
}

std::optional<TextSwitchTag> read_text_switch_tag(std::string_view text) {
    // Each prefix ends in a space, so "disable mod abc" gives off = true and the id "abc".
    for (auto [prefix, off] : {std::pair{std::string_view("disable mod "), true},
                               std::pair{std::string_view("enable mod "), false}}) {
        if (!text.starts_with(prefix))
            continue;
        std::string id(text.substr(prefix.size()));
        if (!is_plain_name(id))
            return std::nullopt;
        return TextSwitchTag{off, std::move(id)};
    }
    return std::nullopt;
}

ChangeTag change_of_text_switch(const TextSwitchTag& switched, const SetupGame& game) {
    ChangeTag tag{.kind = std::string(switched.off ? change_kind::kSwitchOff : change_kind::kSwitchOn),
                  .mod = switched.id,
                  .action = fmt::format("switching {} mod {}", switched.off ? "off" : "on", switched.id),
                  .before = game,
                  .after = game};
    // The current record may already show either state, so both sides are set from the direction
    // alone: switching off gives enabled = true before and false after. A mod the record doesn't
    // hold leaves both sides equal.
    if (auto mod = tag.before.mods.find(switched.id); mod != tag.before.mods.end()) {
        mod->second.enabled = switched.off;
        tag.after.mods.at(switched.id).enabled = !switched.off;
    }
    return tag;
}

Result<void> apply_change(std::unique_ptr<FolderChange> change, ChangeTag tag, SetupGame& game) {
    // Put back whole, the folder is as it was, and the text says so at its end.
    auto put_back = [&](Error error) {
        if (change->incomplete())
            return std::unexpected(std::move(error));
        return std::unexpected(ending_with(error, kNothingChanged));
    };
    DeferredCommits* deferred = DeferredCommits::current();
    const std::filesystem::path journal = deferred ? deferred->journal() : std::filesystem::path();
    if (auto applied = change->apply(journal, write_change_tag(tag)); !applied)
        return put_back(std::move(applied).error());
    // The tag was serialized for the journal above, so its records can be moved from now;
    // tag.before stays intact for either way of undoing this.
    game = std::move(tag.after);
    if (deferred) {
        // The callback keeps a reference to `game`, which must therefore outlive the pending
        // commit, and its own copy of the old record. `change` is given away here, so put_back,
        // which dereferences it, can't be called afterwards.
        deferred->add(std::move(change), [&game, before = std::move(tag.before)] { game = before; });
        return {};
    }
    if (auto committed = change->commit(); !committed) {
        game = std::move(tag.before);
        return put_back(std::move(committed).error());
    }
    return {};
}

} // namespace vorlen
