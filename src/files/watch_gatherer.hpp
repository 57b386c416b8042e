#pragma once
// The pure half of a folder watch: the changed names its reader sends are gathered into bursts,
// and each burst becomes one "fs://changed" payload naming the folders the File Panel lists again
// and the open documents the Editor Area checks again. No clock of its own: the caller says what
// time it is, so the timing can be tested without waiting.

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/listing.hpp"

namespace quorvane {

// What a watch leaves out of the folders it names: the Workfolder's exclude patterns (trimmed and
// lower-cased, as a WorkfolderRef holds them) and whether hidden entries are shown.
struct WatchFilter {
    ExcludePatterns exclude;
    bool show_hidden = false;
};

// One message from a watch's reader to its gatherer.
struct ChangeBatch {
    // Changed entries as relative paths ("/" between segments), in the order they were reported.
    std::vector<std::string> names;
    // Changes were lost, or cannot be narrowed down to names: the page must refresh everything.
    bool overflow = false;
};

// The payload of "fs://changed".
struct FsChanged {
    std::string workfolder_id;
    std::vector<std::string> dirs;   // folders whose content changed, "" for the Workfolder's folder
    std::vector<std::string> files;  // changed entries the editor has open, as reported
    bool all = false;                // refresh everything; dirs is then empty
};

// {"workfolderId", "dirs", "files", "all"}, in that order.
nlohmann::ordered_json to_json(const FsChanged& changed);

// A burst ends this long after its last batch: the several writes of one save arrive together.
constexpr std::chrono::milliseconds burst_quiet_time{250};
// ... and at most this long after its first, so a steady stream of changes still refreshes the
// page about once a second.
constexpr std::chrono::milliseconds burst_longest_time{900};
// Beyond this many folders, listing each again costs the page more than refreshing everything.
constexpr std::size_t burst_most_dirs = 500;

class ChangeGatherer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit ChangeGatherer(std::string workfolder_id) : m_workfolder_id(std::move(workfolder_id)) {}

    // Takes in a batch that arrived at now, opening a burst when none is open. watched holds the
    // relative paths of the documents the editor has open.
    void add(const ChangeBatch& batch, const std::set<std::string>& watched, const WatchFilter& filter, TimePoint now);

    // When the open burst ends unless another batch arrives first; none when no burst is open.
    std::optional<TimePoint> burst_end() const;

    // Closes the open burst: the event to send, or none when it named nothing the page shows.
    std::optional<FsChanged> finish();

private:
    std::string m_workfolder_id;
    bool m_open = false;
    TimePoint m_started{};
    TimePoint m_last{};
    std::set<std::string> m_dirs;
    std::set<std::string> m_files;
    bool m_all = false;
};

}  // namespace quorvane
