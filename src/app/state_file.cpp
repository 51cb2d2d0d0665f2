// data.json: read once at start, written after every change with a backup of the previous file.
#include "app/state_file.h"

#include "utils/files.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace vorlen {

namespace fs = std::filesystem;

namespace {

constexpr auto kTarget = log::Target::App;

fs::path sibling(const fs::path& data_file, std::string_view name) {
    return data_file.parent_path() / name;
}

// Why a state file could not be used; each carries the text the user or the log gets.
struct Missing {};
struct Unopenable {
    std::string os_message;
};
struct Invalid {
    std::string reader_message;
};
using ReadOutcome = std::variant<State, Missing, Unopenable, Invalid>;

ReadOutcome read_state_file(const fs::path& path) {
    auto text = read_whole_file(path);
    if (!text) {
        if (!entry_exists(path))
            return Missing{};
        return Unopenable{text.error().to_string()};
    }
    auto state = read_state(*text);
    if (!state)
        return Invalid{state.error().to_string()};
    return std::move(*state);
}

std::string describe(const ReadOutcome& outcome) {
    if (std::holds_alternative<Missing>(outcome))
        return "No data.json found";
    if (auto* unopenable = std::get_if<Unopenable>(&outcome))
        return "Failed to read data.json: " + unopenable->os_message;
    return "Failed to parse data.json: " + std::get<Invalid>(outcome).reader_message;
}

constexpr int kMaxBrokenFiles = 1000;

// An older broken file may be the only copy of a setup: it is never replaced, the new one takes
// the first free name of data.json.broken, data.json.broken.1, data.json.broken.2, ...
std::optional<std::string> free_broken_name(const fs::path& data_file) {
    for (int n = 0; n < kMaxBrokenFiles; ++n) {
        std::string name = n == 0 ? "data.json.broken" : fmt::format("data.json.broken.{}", n);
        if (!entry_exists(sibling(data_file, name)))
            return name;
    }
    return std::nullopt;
}

// The unreadable file must leave data.json's place at once: the next save would otherwise move
// it over the good backup we just recovered from, or the empty state over it.
Result<fs::path> set_aside_unreadable(const fs::path& data_file) {
    auto name = free_broken_name(data_file);
    if (!name) {
        log::error(kTarget, "Failed to move data.json aside: {} broken files are kept already",
                   kMaxBrokenFiles);
        return fail(fmt::format("{} broken files are kept already", kMaxBrokenFiles));
    }
    const fs::path broken = sibling(data_file, *name);
    std::error_code ec;
    fs::rename(data_file, broken, ec);
    if (ec) {
        log::error(kTarget, "Failed to move data.json to {}: {}", *name, ec.message());
        return fail_os("Failed to move data.json to " + *name, ec);
    }
    return broken;
}

enum class Backup { Made, None, Refused };

bool overwrite_without_backup(Questions& questions) {
    // Observable text: keep word for word.
    if (questions.ask_yes_no({"Failed to backup data.json",
                              "Failed to backup data.json. Do you want to try and overwrite it anyway?",
                              platform::Icon::Error, platform::Answer::No})) {
        log::info(kTarget, "User chose to overwrite data.json");
        return true;
    }
    log::info(kTarget, "User chose to NOT overwrite data.json");
    return false;
}

Backup back_up(const fs::path& data_file, const fs::path& backup, Questions& questions) {
    if (!entry_exists(data_file))
        return Backup::None;
    auto moved = platform::move_replace(data_file, backup);
    if (moved)
        return Backup::Made;
    log::error(kTarget, "Failed to backup data.json: {}. Trying to copy it instead.",
               moved.error().to_string());
    auto copied = platform::copy_replace(data_file, backup);
    if (copied)
        return Backup::Made;
    log::error(kTarget, "Failed to copy data.json: {}", copied.error().to_string());
    return overwrite_without_backup(questions) ? Backup::None : Backup::Refused;
}

// A linked data.json (a dotfile manager's) must stay a link: the previous content is copied to
// the backup, and the new one written beside the target and renamed over it, so the target is
// whole at every moment and nothing needs putting back when a step fails.
Failures save_through_link(const App& app, const fs::path& target, const fs::path& backup,
                           Questions& questions) {
    if (entry_exists(target)) {
        if (auto copied = platform::copy_replace(target, backup); !copied) {
            log::error(kTarget, "Failed to copy data.json: {}", copied.error().to_string());
            if (!overwrite_without_backup(questions))
                return {};
        }
    }
    fs::path temporary = target;
    temporary += ".tmp";
    if (auto written = platform::write_file_durable(temporary, write_state(app.state)); !written) {
        remove_quietly(temporary);
        return {Error(fmt::format("Failed to write to data.json: '{}'", written.error().to_string()))};
    }
    if (auto moved = platform::move_replace(temporary, target); !moved) {
        remove_quietly(temporary);
        return {Error(fmt::format("Failed to create data.json: '{}'", moved.error().to_string()))};
    }
    return {};
}

// A save that fails after the previous file was backed up puts the backup back in its place;
// without a backup there is nothing to restore.
Failures failed_save(const App& app, std::string_view failure, const Error& error, const fs::path* backup) {
    const std::string cause = error.to_string();
    if (!backup)
        return {Error(fmt::format("{}: '{}'", failure, cause))};
    Failures failures{Error(fmt::format("{}: {}. Trying to restore backup.", failure, cause))};
    if (auto restored = restore_backup(app, *backup); !restored)
        failures.push_back(std::move(restored).error());
    return failures;
}

} // namespace

Result<State> load_state(const fs::path& data_file) {
    ReadOutcome outcome = read_state_file(data_file);
    if (auto* state = std::get_if<State>(&outcome))
        return std::move(*state);

    ReadOutcome backup = read_state_file(sibling(data_file, "data.json.bkp"));
    if (auto* recovered = std::get_if<State>(&backup)) {
        log::error(kTarget, "Recovered state from data.json.bkp: {}", describe(outcome));
        if (entry_exists(data_file))
            (void)set_aside_unreadable(data_file);
        return std::move(*recovered);
    }

    if (std::holds_alternative<Missing>(outcome)) {
        log::info(kTarget, "No data.json found");
        return State{};
    }
    // Nothing good is left but this file: it is kept where no save can reach it, and the user is
    // told, since the empty setup that follows looks as if everything had been forgotten.
    auto kept = set_aside_unreadable(data_file);
    const std::string where = kept ? fmt::format("The file was kept as '{}'.", path_to_utf8(*kept))
                                   : fmt::format("It could not be kept aside: {}", kept.error().to_string());
    // Observable text: keep word for word.
    return fail(fmt::format("Your setup could not be read: {}\n{}\nvorlen starts with an empty setup.",
                            describe(outcome), where));
}

Failures save_state(const App& app, Questions& questions) {
    const fs::path backup = sibling(app.data_file, "data.json.bkp");
    if (const fs::path target = link_target(app.data_file); target != app.data_file)
        return save_through_link(app, target, backup, questions);
    const Backup made = back_up(app.data_file, backup, questions);
    if (made == Backup::Refused)
        return {};
    const fs::path* restorable = made == Backup::Made ? &backup : nullptr;

    // Observable texts: keep word for word.
    if (auto created = create_empty_file(app.data_file); !created)
        return failed_save(app, "Failed to create data.json", created.error(), restorable);
    if (auto written = platform::write_file_durable(app.data_file, write_state(app.state)); !written)
        return failed_save(app, "Failed to write to data.json", written.error(), restorable);
    return {};
}

Result<void> restore_backup(const App& app, const fs::path& backup) {
    if (!entry_exists(backup))
        return fail("Backup not found");
    auto moved = platform::move_replace(backup, app.data_file);
    if (moved)
        return {};
    log::error(kTarget, "Failed to rename backup: {}. Trying to copy it instead.",
               moved.error().to_string());
    auto copied = platform::copy_replace(backup, app.data_file);
    if (copied)
        return {};
    const std::string os = copied.error().to_string();
    log::error(kTarget, "Failed to copy backup: {}", os);
    return fail(fmt::format("Failed to restore backup: {}", os));
}

} // namespace vorlen
