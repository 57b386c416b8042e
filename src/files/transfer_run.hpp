#pragma once
// Carrying out a planned copy or move: each source in turn, its name conflict settled by the
// answer the user gave for it, whole folder trees copied or moved, progress reported while the
// job works and a cancel honoured between two pieces of work. What is done stays done: nothing
// is rolled back, and whatever a canceled source left half done is named in the result.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/events.hpp"
#include "files/transfer_plan.hpp"
#include "platform/error.hpp"

namespace quorvane {

// At most one progress event per this interval and job: enough for a progress bar to move
// smoothly, without flooding the page while thousands of small files go by.
inline constexpr std::chrono::milliseconds transfer_progress_interval{100};

// What the copies and moves of one job share: its cancel flag, what it has done so far and the
// way progress reaches the page.
class TransferJob {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The job starts now, by the clock given; tests give their own clock to decide which
    // reports become events.
    TransferJob(std::string id, std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<EventSink> events,
                Clock clock = std::chrono::steady_clock::now);

    bool canceled() const { return m_cancel->load(); }

    // The counts reported only ever grow.
    // Bytes of the file being copied, as they are copied.
    void add_bytes(std::uint64_t bytes);
    // The file being copied is complete; it counts with the size its own metadata gives, as the
    // plan counted it (for a link, the link's own size).
    void add_file(std::uint64_t counted_bytes);
    // The file being copied failed or was stopped: the bytes it copied stay counted as done.
    void drop_file();
    // A whole tree moved by one rename.
    void add_moved(const TransferTotals& moved);
    // A folder made at the destination.
    void add_folder();

    // How many entries the job has made or moved so far.
    std::uint64_t changes() const { return m_changes; }

private:
    // Sends "fs://progress" unless one was sent within the interval (or the job began within it).
    void report();

    std::string m_id;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<EventSink> m_events;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_last_event;
    std::uint64_t m_files = 0;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_file_bytes = 0;  // of the file being copied, included in m_bytes
    std::uint64_t m_changes = 0;
};

struct TransferResult {
    std::vector<std::string> skipped;  // names of sources missing or answered "skip" (or not at all)
    std::vector<std::string> errors;   // one message per failed source
    bool canceled = false;
    std::vector<std::string> created;  // relative paths, in the target's Workfolder, of what was transferred
};

// Transfers the prepared sources into the target folder. resolutions[i] answers a name conflict
// of source i; a missing or null answer skips it. Fails only when the target folder can no
// longer be opened; each source's failure is a message in the result.
Result<TransferResult> run_transfer(TransferJob& job, const PreparedTransfer& prepared, TransferKind kind,
                                    const std::vector<std::optional<Resolution>>& resolutions);

}  // namespace quorvane
