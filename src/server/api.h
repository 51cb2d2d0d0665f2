// The API dispatcher: endpoint table, answers, and which endpoints save the state.
#pragma once

#include "app/app.h"
#include "utils/questions.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vorlen {

struct ApiRequest {
    std::string query;               // raw text after the first '?'
    std::optional<std::string> body; // empty when no body can be taken
};

/// What an action did, sent as the header X-Vorlen-Outcome beside its 204 (the box says why).
enum class Outcome { Done, Refused, Cancelled };

/// "done", "refused" or "cancelled".
std::string_view outcome_name(Outcome outcome);

struct ApiResponse {
    int status = 200;
    std::string content_type; // empty: none set
    std::string body;
    std::optional<Outcome> outcome; // set on every 204 answer by dispatch
};

/// Either a complete response or a failure message for {"error": ...}.
using ApiAnswer = std::variant<ApiResponse, std::string>;

/// What a handler gives back: the answer, and whether it refused (changed nothing, so nothing
/// is saved for it).
struct Reply {
    Reply(ApiAnswer a) : answer(std::move(a)) {}
    Reply(ApiResponse a) : answer(std::move(a)) {}
    Reply(ApiAnswer a, bool r) : answer(std::move(a)), refused(r) {}
    ApiAnswer answer;
    bool refused = false;
};

/// One call of an endpoint: `rest` is what follows a prefix row's name (empty for exact rows).
struct Call {
    App& app;
    std::string_view rest;
    const ApiRequest& request;
    Questions& questions;
};

enum class Match { Exact, Prefix };

/// When data.json is saved after the handler: never, always, or unless the handler refused.
enum class Saves { Never, Always, UnlessRefused };

/// Whether the selected game's active profile takes the setup as it is after the endpoint ran
/// (the endpoints that change mods, their switches or plugin settings).
enum class ActiveProfile { Stays, Follows };
/// Whether what the endpoint changes in the game folder goes into the undo history.
enum class Kept { No, Yes };

/// Whether the server runs the endpoint with the application lock held (`handler`), or runs
/// `without_lock`, which takes the lock itself only for as long as it needs it (an action in
/// progress holds the lock; the loader log's files may be slow).
enum class Lock { Held, NotHeld };

/// Whether the endpoint uses the metadata, and so waits for the start's fetch to end (before it
/// takes the lock, which that fetch needs to swap its result in).
enum class Wants { Nothing, Metadata };

using UnlockedHandler = ApiAnswer (*)(const std::shared_ptr<SharedApp>&, const ApiRequest&);

struct Endpoint {
    std::string_view name; // the path after "/api/", or its prefix ("install_mod/")
    Match match;
    Saves saves;
    Lock lock;
    Wants wants;
    /// Runs with the lock held: what the server calls for a Lock::Held row, and what dispatch()
    /// calls (a Lock::NotHeld row may have one for callers that hold the lock already). Null for
    /// a row answered only without the lock.
    Reply (*handler)(Call);
    /// What the server calls for a Lock::NotHeld row; it saves nothing.
    UnlockedHandler without_lock = nullptr;
    ActiveProfile profile = ActiveProfile::Stays;
    /// Kept::Yes: the change the handler makes is recorded for Undo, as `what` says when the
    /// records show no difference (and the handler says nothing better).
    Kept kept = Kept::No;
    std::string_view what = {};
};

/// Every endpoint, in the order they are matched.
std::span<const Endpoint> endpoints();

/// Runs the endpoint named by `endpoint` (the path after "/api/"), with the app locked; its
/// questions go to `questions`, its failures into boxes, then data.json is saved per its row, and
/// only then are the game folder changes it made committed (journalled in app.journal_file()).
ApiAnswer dispatch(App& app, std::string_view endpoint, const ApiRequest& request, Questions& questions);

/// dispatch with the real dialogs answering.
ApiAnswer dispatch(App& app, std::string_view endpoint, const ApiRequest& request);

/// Runs the endpoint if its row is Lock::NotHeld; empty for every other endpoint.
std::optional<ApiAnswer> dispatch_without_lock(const std::shared_ptr<SharedApp>& app,
                                               std::string_view endpoint, const ApiRequest& request);

/// Whether the endpoint's row wants the metadata (Wants::Metadata).
bool needs_metadata(std::string_view endpoint);

} // namespace vorlen
