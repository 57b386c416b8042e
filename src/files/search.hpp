#pragma once
// The File Panel's Quick Filter: finds files and folders anywhere in a Workfolder by a part of
// their name. The command answers at once; a thread walks the tree breadth first with the
// listing's own rules and sends what it finds in "fs://search" batches. Each search carries the
// caller's token: a newer search of the same Workfolder stops the older one at its next folder.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/events.hpp"
#include "files/path_guard.hpp"
#include "platform/error.hpp"

namespace quorvane {

struct AppState;

// One hit: its relative path and what the listing says of it.
struct SearchMatch {
    std::string path;
    bool dir = false;
    bool dimmed = false;
};

// The payload of "fs://search".
struct SearchBatch {
    std::string workfolder_id;
    std::uint64_t token = 0;
    std::vector<SearchMatch> matches;  // the hits since the previous batch, in the order found
    bool done = false;                 // the last batch of a search that ran to its end or could not start; no hits
};

// {"workfolderId", "token", "matches": [{"path", "dir", "dimmed"}...], "done"}, in that order.
nlohmann::ordered_json to_json(const SearchBatch& batch);

// A search stops at this many hits: a name part so short that it matches everything is not
// worth more, and the page shows no more than that.
constexpr std::size_t search_most_matches = 5000;
// Hits found so far leave at most this often, so a fast walk does not flood the page.
constexpr std::chrono::milliseconds search_batch_interval{100};

// What a query looks for: without White_Space at either end, in full lower case. Empty means
// there is nothing to look for.
std::string search_text(std::string_view query);

// The walk of one search: sends its batches to events until the tree is done, the hit limit is
// reached, or current no longer holds token.
void search_job(std::shared_ptr<EventSink> events, std::string workfolder_id, std::filesystem::path folder, WorkfolderRef rules,
                std::shared_ptr<std::atomic<std::uint64_t>> current, std::uint64_t token, std::string text);

// Makes token the Workfolder's current search, stopping any other, and starts a search for the
// query unless it is blank. Fails with "Workfolder not found." (the token is then not stored),
// the path guard's message for the Workfolder's folder or "Could not start the search: {}"; in
// those two cases the token's final batch is sent all the same, so the page stops waiting.
Result<> start_search(AppState& state, std::shared_ptr<EventSink> events, const std::string& workfolder_id, std::string_view query,
                      std::uint64_t token);

}  // namespace quorvane
