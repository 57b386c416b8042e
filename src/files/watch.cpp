#include "files/watch.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "base/app_state.hpp"
#include "base/detached_thread.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "files/files_state.hpp"
#include "files/path_guard.hpp"
#include "platform/dir_watch.hpp"

namespace quorvane {

namespace {

using Clock = std::chrono::steady_clock;

// The reader's batches on their way to the gatherer: unbounded, first in first out, and each side
// learns when the other is gone. The reader must never wait on the gatherer, or the system's
// queue would overflow behind it.
class BatchChannel {
public:
    enum class Received { batch, timed_out, closed };

    // False once the gatherer is gone: there is nobody left to read what the reader sends.
    bool send(ChangeBatch batch) {
        {
            std::lock_guard lock(m_mutex);
            if (m_receiver_gone) return false;
            m_queue.push_back(std::move(batch));
        }
        m_ready.notify_one();
        return true;
    }

    void close_sender() {
        {
            std::lock_guard lock(m_mutex);
            m_sender_gone = true;
        }
        m_ready.notify_one();
    }

    void close_receiver() {
        std::lock_guard lock(m_mutex);
        m_receiver_gone = true;
        m_queue.clear();
    }

    // The next batch, waiting at most until the deadline when there is one. A deadline already
    // reached answers timed_out even with batches waiting: a burst must end on time however
    // busy the folder is. Batches sent before the reader ended are all handed out before closed.
    Received receive(std::optional<Clock::time_point> deadline, ChangeBatch& out) {
        std::unique_lock lock(m_mutex);
        auto ready = [&] { return !m_queue.empty() || m_sender_gone; };
        if (deadline) {
            if (Clock::now() >= *deadline || !m_ready.wait_until(lock, *deadline, ready)) return Received::timed_out;
        } else {
            m_ready.wait(lock, ready);
        }
        if (m_queue.empty()) return Received::closed;
        out = std::move(m_queue.front());
        m_queue.pop_front();
        return Received::batch;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<ChangeBatch> m_queue;
    bool m_sender_gone = false;
    bool m_receiver_gone = false;
};

// Hands one look's worth of changes to the gatherer; false when the gatherer is gone.
bool deliver(BatchChannel& channel, const DirChanges& changes) {
    if (!changes.names.empty()) {
        ChangeBatch batch;
        batch.names.reserve(changes.names.size());
        // Names on disk are bytes; what reaches the page must be text.
        for (const auto& name : changes.names) batch.names.push_back(valid_utf8(name));
        if (!channel.send(std::move(batch))) return false;
    }
    // When the watched folder itself went away, every folder the page shows may be gone with it:
    // nothing narrower than a full refresh says so.
    if (changes.lost || changes.root_gone) return channel.send(ChangeBatch{.names = {}, .overflow = true});
    return true;
}

// How often a watch whose folder went away looks whether it is back: soon enough that a folder
// renamed back, or made again, is followed again before the user looks at its tree.
constexpr auto folder_return_check = std::chrono::milliseconds(500);

// Waits for a folder to stand at the watched path again and watches it afresh; none when the
// watch was stopped first. Until then there is nothing to watch: the system's watch went with
// the folder it was made on, and a folder made anew is another folder.
std::optional<DirWatch> wait_for_return(const std::filesystem::path& folder, const WatchStop& stop) {
    while (!woken_within(stop.wakeup, folder_return_check)) {
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error)) continue;
        if (auto dir = DirWatch::open(folder)) return std::move(*dir);
    }
    return std::nullopt;
}

// The reading thread: watches the tree below the folder, then passes on what the system reports
// until stopped. When the folder itself goes away the page refreshes everything; once a folder
// stands at its path again the watch goes on there, and the page refreshes everything again:
// the tree follows the folder back without the page asking. Ending closes the channel, which
// ends the gatherer. The first time the system's limit leaves part of the tree unwatched, the
// log says so once: the page only sees full refreshes, and the reason is for whoever can raise
// the limit.
void watch_reader(DirWatch dir, std::filesystem::path folder, std::shared_ptr<WatchStop> stop, std::shared_ptr<BatchChannel> channel) {
    bool warned = false;
    auto pass_on = [&](const DirChanges& changes) {
        if (changes.limit_reached && !warned) {
            warned = true;
            log_line(LogLevel::warn, fmt::format("watching {} misses changes: {}", folder.string(), watch_error(ENOSPC).message));
        }
        return deliver(*channel, changes);
    };
    auto close = [](DirWatch& watch) {
        if (auto closed = watch.close(); !closed) log_line(LogLevel::warn, fmt::format("watch close failed: {}", closed.error().message));
    };
    bool going = pass_on(dir.watch_subfolders(stop->wakeup));
    while (going && !stop->requested) {
        auto next = dir.wait(stop->wakeup);
        // A failed wait or read leaves nothing to watch with: the watch ends, as a stop would.
        if (!next || !*next) break;
        going = pass_on(**next);
        if (!going || !(*next)->root_gone) continue;
        close(dir);
        auto back = wait_for_return(folder, *stop);
        if (!back) break;
        dir = std::move(*back);
        // What the folder holds now may have nothing in common with what the page shows.
        DirChanges returned = dir.watch_subfolders(stop->wakeup);
        returned.lost = true;
        going = pass_on(returned);
    }
    close(dir);
    channel->close_sender();
}

// The gathering thread: one "fs://changed" per burst of batches.
void watch_coalescer(std::shared_ptr<EventSink> events, std::string workfolder_id,
                     std::shared_ptr<SharedValue<std::set<std::string>>> watched, std::shared_ptr<SharedValue<WatchFilter>> filter,
                     std::shared_ptr<WatchStop> stop, std::shared_ptr<BatchChannel> channel) {
    ChangeGatherer gatherer(std::move(workfolder_id));
    auto emit_burst = [&] {
        auto changed = gatherer.finish();
        if (!changed) return;
        std::lock_guard lock(stop->emit_mutex);
        if (stop->requested) return;
        if (auto sent = events->emit("fs://changed", to_json(*changed)); !sent) {
            log_line(LogLevel::warn, fmt::format("change event failed: {}", sent.error().message));
        }
    };
    for (;;) {
        ChangeBatch batch;
        const auto received = channel->receive(gatherer.burst_end(), batch);
        if (received == BatchChannel::Received::timed_out) {
            emit_burst();
            continue;
        }
        if (received == BatchChannel::Received::closed) {
            // The reader ended. After a stop the page wants nothing more and emit_burst drops the
            // burst; otherwise the system's watch failed, and this burst is the page's last news
            // of the folder.
            if (gatherer.burst_end()) emit_burst();
            break;
        }
        std::shared_lock files_lock(watched->mutex);
        std::shared_lock filter_lock(filter->mutex);
        gatherer.add(batch, watched->value, filter->value, Clock::now());
    }
    channel->close_receiver();
}

Error thread_error(const std::system_error& error) { return system_error(error.code().value()); }

}  // namespace

FolderWatch::~FolderWatch() { stop(); }

void FolderWatch::stop() {
    {
        std::lock_guard lock(m_stop->emit_mutex);
        m_stop->requested = true;
    }
    m_stop->wakeup.signal();
}

void FolderWatch::set_files(std::vector<std::string> paths) {
    std::set<std::string> files(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    std::unique_lock lock(m_watched->mutex);
    m_watched->value = std::move(files);
}

void FolderWatch::set_filter(WatchFilter filter) {
    std::unique_lock lock(m_filter->mutex);
    m_filter->value = std::move(filter);
}

Result<std::shared_ptr<FolderWatch>> start_folder_watch(std::shared_ptr<EventSink> events, std::string workfolder_id,
                                                        const std::filesystem::path& folder, WatchFilter filter) {
    auto failed = [](const Error& cause) { return fail_during({"start watching", "File watching failed"}, cause); };
    auto dir = DirWatch::open(folder);
    if (!dir) return failed(dir.error());
    auto wakeup = Wakeup::create();
    if (!wakeup) return failed(wakeup.error());

    auto stop = std::make_shared<WatchStop>(std::move(*wakeup));
    auto watched = std::make_shared<SharedValue<std::set<std::string>>>();
    auto shared_filter = std::make_shared<SharedValue<WatchFilter>>();
    shared_filter->value = std::move(filter);
    auto channel = std::make_shared<BatchChannel>();

    try {
        start_detached_thread("folder watch", watch_reader, std::move(*dir), folder, stop, channel);
    } catch (const std::system_error& error) {
        return failed(thread_error(error));
    }
    try {
        start_detached_thread("folder watch events", watch_coalescer, std::move(events), std::move(workfolder_id), watched, shared_filter, stop, channel);
    } catch (const std::system_error& error) {
        // The reader is already running: it must be told to end, and must find nobody to send to.
        channel->close_receiver();
        stop->requested = true;
        stop->wakeup.signal();
        return failed(thread_error(error));
    }
    return std::make_shared<FolderWatch>(std::move(stop), std::move(watched), std::move(shared_filter));
}

Result<> watch_workfolder(AppState& state, std::shared_ptr<EventSink> events, const std::string& workfolder_id,
                          const FolderWatchStarter& start) {
    auto workfolder = resolve_workfolder(state, workfolder_id);
    if (!workfolder) return fail(workfolder.error());
    auto folder = resolve_in_workfolder(workfolder->path, "");
    if (!folder) return fail(folder.error());

    // An empty entry marks a watch being started. A second call (a tab opened again) keeps the
    // watch there is, or the one starting, filter and open files included; an unwatch removes
    // the mark, and the start then finds it gone.
    const bool claimed = state.files->watches.with([&](auto& watches) { return watches.try_emplace(workfolder_id, nullptr).second; });
    if (!claimed) return {};

    auto watch = start(std::move(events), workfolder_id, *folder, WatchFilter{ExcludePatterns(workfolder->exclude), workfolder->show_hidden});
    state.files->watches.with([&](auto& watches) {
        auto found = watches.find(workfolder_id);
        if (!watch) {
            if (found != watches.end() && !found->second) watches.erase(found);
            return;
        }
        // Unwatched while it started, or a newer start already finished: this watch must not run.
        if (found == watches.end() || found->second) {
            (*watch)->stop();
            return;
        }
        found->second = std::move(*watch);
    });
    if (!watch) return fail(watch.error());
    // The Exclude List may have changed while the watch started with the one read before.
    refresh_watch_filter(state, workfolder_id);
    return {};
}

void set_watched_files(FilesState& files, const std::string& workfolder_id, std::vector<std::string> paths) {
    files.watches.with([&](auto& watches) {
        if (auto found = watches.find(workfolder_id); found != watches.end() && found->second) found->second->set_files(std::move(paths));
    });
}

void unwatch_workfolder(FilesState& files, const std::string& workfolder_id) {
    files.watches.with([&](auto& watches) {
        auto found = watches.find(workfolder_id);
        if (found == watches.end()) return;
        // A watch still starting has no entry to stop yet: its start sees the mark gone.
        if (found->second) found->second->stop();
        watches.erase(found);
    });
}

void refresh_watch_filter(AppState& state, const std::string& workfolder_id) {
    auto workfolder = resolve_workfolder(state, workfolder_id);
    if (!workfolder) return;
    state.files->watches.with([&](auto& watches) {
        if (auto found = watches.find(workfolder_id); found != watches.end() && found->second) {
            found->second->set_filter(WatchFilter{ExcludePatterns(workfolder->exclude), workfolder->show_hidden});
        }
    });
}

}  // namespace quorvane
