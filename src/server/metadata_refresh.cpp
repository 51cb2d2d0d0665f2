// The background metadata fetch: the network outside the lock, the swap under it, the boxes after.
#include "server/metadata_refresh.h"

#include "app/metadata.h"
#include "app/self_update.h"
#include "app/state_file.h"
#include "server/reports.h"
#include "utils/dialogs.h"
#include "utils/log.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace vorlen {

namespace {

std::mutex g_fetching;
std::atomic<int> g_running{0};

struct Running {
    Running() { ++g_running; }
    ~Running() { --g_running; }
};

} // namespace

bool refresh_metadata(const std::weak_ptr<SharedApp>& weak, FetchTrigger trigger) {
    Running running;
    std::lock_guard fetching(g_fetching);
    DialogQuestions questions;

    std::vector<std::string> game_ids;
    std::filesystem::path data_file;
    {
        auto shared = weak.lock();
        if (!shared)
            return false;
        auto app = shared->lock();
        game_ids = set_up_game_ids(**app);
        data_file = (*app)->data_file;
    }

    auto fetched = download_metadata(game_ids);
    const bool succeeded = fetched.has_value();
    const bool complete = fetched && fetched->complete;
    StoredMetadata files = fetched ? fetched->files : StoredMetadata{};

    SwappedIn swapped;
    bool remove_leftover = false;
    {
        auto shared = weak.lock();
        if (!shared)
            return false;
        {
            auto app = shared->lock();
            if (fetched) {
                swapped = swap_in_metadata(**app, std::move(*fetched), questions);
                // Shown once means recorded at once, before a kill could lose it.
                if (swapped.record_changed)
                    show_errors(save_state(**app, questions));
            } else
                (*app)->metadata_status.fresh = false;
            remove_leftover = trigger == FetchTrigger::Start && !swapped.offer && (*app)->config.check_for_updates;
        }
        if (trigger == FetchTrigger::Start)
            shared->first_metadata_done();
    }

    report_failures(swapped.failures);
    if (complete)
        store_metadata(data_file, files);
    // Asked without the lock, so that the page keeps working while the question waits; the
    // update itself runs under it, like every other action.
    if (swapped.offer && ask_for_update(*swapped.offer, questions)) {
        if (auto shared = weak.lock()) {
            auto app = shared->lock();
            finish_update(**app, install_update(*swapped.offer));
        }
    } else if (remove_leftover) {
        remove_old_executable();
    }
    for (const auto& notice : swapped.notices)
        message_box(notice);
    if (succeeded)
        log::info(log::Target::App, "Metadata loaded");
    return succeeded;
}

void fetch_metadata_in_background(const std::shared_ptr<SharedApp>& app) {
    std::weak_ptr<SharedApp> weak = app;
    auto running = std::make_shared<Running>(); // counted from now, so an end right after sees it
    try {
        std::thread([weak, running] { refresh_metadata(weak, FetchTrigger::Start); }).detach();
    } catch (const std::system_error&) {
        refresh_metadata(weak, FetchTrigger::Start);
    }
}

bool metadata_fetch_running() { return g_running.load() > 0; }

} // namespace vorlen
