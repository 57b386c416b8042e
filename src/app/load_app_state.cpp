/*
 * Assembles the application state at start. It reads the Workfolder List and the settings stores,
 * records today's date in the usage log, and creates the shared tables for files, backup writes,
 * backup staging and folder probes. A store read that was set aside becomes a notice for the user.
 * A file that exists but was kept unread is protected in state->stores, so a later check_writable
 * refuses to replace it. The read values are moved into their guarded fields last, through `with`.
 */
#include "app/load_app_state.hpp"

#include <fmt/core.h>
#include <fmt/std.h>

#include "app/backup_staging.hpp"
#include "app/backups.hpp"
#include "app/usage_log.hpp"
#include "base/store.hpp"
#include "base/time_format.hpp"
#include "files/files_state.hpp"
#include "platform/clock.hpp"
#include "terminals/registry.hpp"
#include "workfolders/folder_check.hpp"

namespace quorvane {

namespace {

std::string set_aside_notice(const std::filesystem::path& aside) {
    return fmt::format("A data file could not be read and was set aside: {}", aside.string());
}

// Adds the notice for a store the user must hear about, and protects a file that is still there.
template <class T>
void note_store_read(const std::filesystem::path& file, const StoreRead<T>& read, std::vector<std::string>& notices,
                     StoreGuard& guard) {
    // Only a set-aside outcome carries the copy's path, so only that case dereferences set_aside
    // and adds a notice.
    if (read.outcome == StoreOutcome::set_aside) notices.push_back(set_aside_notice(*read.set_aside));
    // Protecting the file keeps the default value that replaced it in memory from ever being
    // written over the user's unreadable data.
    if (store_kept_unread(read.outcome)) guard.protect(file);
}

}  // namespace

std::shared_ptr<AppState> load_app_state(const std::filesystem::path& data_folder, std::shared_ptr<TerminalRegistry> registry) {
    auto state = std::make_shared<AppState>();
    state->data_folder = data_folder;

    auto workfolders_file = data_folder / "workfolders.json";
    auto settings_file = data_folder / "settings.json";
    auto workfolders = read_store<WorkfolderFile>(workfolders_file, WorkfolderFile{}, read_workfolder_file);
    auto settings = read_store<Settings>(settings_file, Settings{}, read_settings);

    std::vector<std::string> notices;
    note_store_read(workfolders_file, workfolders, notices, state->stores);
    note_store_read(settings_file, settings, notices, state->stores);

    // The usage log uses the same guard, so an unreadable usage.json is protected here too and is
    // left unwritten.
    record_day_of_use(data_folder, format_date(local_now()), state->stores);
    state->registry = std::move(registry);
    state->started = std::chrono::steady_clock::now();
    // Both times start equal; started is read from the steady clock once, so they cannot differ by
    // the time between two reads.
    state->launched = state->started;
    state->files = std::make_shared<FilesState>();
    state->backups = std::make_shared<BackupLocks>();
    state->backup_staging = std::make_shared<BackupStaging>();
    state->folder_probes = std::make_shared<FolderProbes>();

    // Each value is the one read from its file, or the default passed to read_store when the file
    // was missing or unreadable.
    state->workfolders.with([&](WorkfolderFile& file) { file = std::move(workfolders.value); });
    state->settings.with([&](Settings& s) { s = std::move(settings.value); });
    state->notices.with([&](std::vector<std::string>& list) { list = std::move(notices); });
    return state;
}

}  // namespace quorvane
