#pragma once
// Folder watches: one per Workfolder with an open tab, reporting changes to the page as gathered
// "fs://changed" events. Each watch runs two threads: a reader that receives the system's change
// notifications, and a gatherer that collects them into bursts, maps them onto the folders the
// File Panel shows and the documents the editor has open, and emits one event per burst.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/events.hpp"
#include "files/watch_gatherer.hpp"
#include "platform/error.hpp"
#include "platform/wakeup.hpp"

namespace quorvane {

struct AppState;
struct FilesState;

// A value a watch shares with its gatherer: read for each batch, replaced by commands.
template <class T>
struct SharedValue {
    mutable std::shared_mutex mutex;
    T value;
};

// How a watch ends its threads: the flag both check, and a wake-up that interrupts the reader's
// wait. The gatherer holds emit_mutex from its last look at the flag until its event is queued,
// and stopping takes it too, so no event leaves after a stop has returned.
struct WatchStop {
    explicit WatchStop(Wakeup w) : wakeup(std::move(w)) {}
    std::atomic<bool> requested{false};
    Wakeup wakeup;
    std::mutex emit_mutex;
};

// The live watch of one Workfolder. Its parts are shared with the watch's threads, which end on
// their own once it is stopped; nobody waits for them. Dropping a watch stops it.
class FolderWatch {
public:
    FolderWatch(std::shared_ptr<WatchStop> stop, std::shared_ptr<SharedValue<std::set<std::string>>> watched,
                std::shared_ptr<SharedValue<WatchFilter>> filter)
        : m_stop(std::move(stop)), m_watched(std::move(watched)), m_filter(std::move(filter)) {}
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Tells both threads to end without waiting for them; a burst being gathered is dropped.
    // Stopping twice does nothing more.
    void stop();

    // Replaces the set of documents the editor has open (relative paths).
    void set_files(std::vector<std::string> paths);

    // Replaces the exclude patterns and the hidden choice the gatherer applies.
    void set_filter(WatchFilter filter);

private:
    std::shared_ptr<WatchStop> m_stop;
    std::shared_ptr<SharedValue<std::set<std::string>>> m_watched;
    std::shared_ptr<SharedValue<WatchFilter>> m_filter;
};

// Starts watching a folder tree: the folder itself is watched before this returns (its failure
// is the system's error), the folders below it by the reader thread, so a large tree never holds
// up the caller. Changes are reported to events as "fs://changed" for the Workfolder id.
Result<std::shared_ptr<FolderWatch>> start_folder_watch(std::shared_ptr<EventSink> events, std::string workfolder_id,
                                                        const std::filesystem::path& folder, WatchFilter filter);

using FolderWatchStarter = std::function<Result<std::shared_ptr<FolderWatch>>(std::shared_ptr<EventSink>, std::string,
                                                                               const std::filesystem::path&, WatchFilter)>;

// Starts the Workfolder's watch unless it has one or one is starting: "Workfolder not found.",
// the path guard's messages for its folder, or "File watching failed: {}". An unwatch that
// arrives while the watch starts ends it. Tests give a starter of their own to act mid-start.
Result<> watch_workfolder(AppState& state, std::shared_ptr<EventSink> events, const std::string& workfolder_id,
                          const FolderWatchStarter& start = start_folder_watch);

// Replaces the documents the Workfolder's watch reports by path; nothing without a watch.
void set_watched_files(FilesState& files, const std::string& workfolder_id, std::vector<std::string> paths);

// Stops and removes the Workfolder's watch, if it has one.
void unwatch_workfolder(FilesState& files, const std::string& workfolder_id);

// Copies the Workfolder's current Exclude List and hidden-entries choice into its live watch, if
// it has one. Called after a Workfolder's details changed, with no lock held.
void refresh_watch_filter(AppState& state, const std::string& workfolder_id);

}  // namespace quorvane
