#include "files/search.hpp"

#include <deque>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "base/app_state.hpp"
#include "base/detached_thread.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "files/files_state.hpp"
#include "files/listing.hpp"
#include "platform/fs.hpp"

namespace quorvane {

namespace {

using Clock = std::chrono::steady_clock;

void emit_search_batch(EventSink& events, const std::string& workfolder_id, std::uint64_t token, std::vector<SearchMatch> matches,
                       bool done) {
    SearchBatch batch{.workfolder_id = workfolder_id, .token = token, .matches = std::move(matches), .done = done};
    if (auto sent = events.emit("fs://search", to_json(batch)); !sent) {
        log_line(LogLevel::warn, fmt::format("search event failed: {}", sent.error().message));
    }
}

}  // namespace

nlohmann::ordered_json to_json(const SearchBatch& batch) {
    auto matches = nlohmann::ordered_json::array();
    for (const auto& match : batch.matches) matches.push_back({{"path", match.path}, {"dir", match.dir}, {"dimmed", match.dimmed}});
    return {{"workfolderId", batch.workfolder_id}, {"token", batch.token}, {"matches", std::move(matches)}, {"done", batch.done}};
}

std::string search_text(std::string_view query) { return lower_case_full(trim_white_space(query)); }

void search_job(std::shared_ptr<EventSink> events, std::string workfolder_id, std::filesystem::path folder, WorkfolderRef rules,
                std::shared_ptr<std::atomic<std::uint64_t>> current, std::uint64_t token, std::string text) {
    struct Folder {
        std::string relative;
        std::filesystem::path path;
        // The folders above this one, its parent first; none above the Workfolder's.
        std::shared_ptr<const FoldersOnPath> above;
    };
    // Breadth first, so the shallow hits, the likeliest wanted, come first.
    std::deque<Folder> pending{Folder{"", std::move(folder), nullptr}};
    std::vector<SearchMatch> found;
    std::size_t count = 0;
    auto last_sent = Clock::now();
    bool limit_reached = false;

    while (!pending.empty() && !limit_reached) {
        // A newer search took over: it alone reports from now on.
        if (current->load() != token) return;
        const auto visit = std::move(pending.front());
        pending.pop_front();
        // A folder that cannot be read is passed over with everything below it. So is one met
        // again below itself, mounted there: its name was a hit like any other, but going in
        // would search the same tree over and over.
        auto here = identity_of(visit.path);
        if (!here || is_on_path(visit.above.get(), *here)) continue;
        auto entries = list_dir(visit.path, rules);
        if (!entries) continue;
        auto on_path = path_down_to(visit.above, *here);
        for (const auto& entry : *entries) {
            auto relative = visit.relative.empty() ? entry.name : visit.relative + "/" + entry.name;
            if (lower_case_full(entry.name).find(text) != std::string::npos) {
                found.push_back(SearchMatch{.path = relative, .dir = entry.dir, .dimmed = entry.dimmed});
                if (++count == search_most_matches) {
                    emit_search_batch(*events, workfolder_id, token, std::move(found), false);
                    found.clear();
                    limit_reached = true;
                    break;
                }
            }
            // Links are never entered: a link cycle cannot trap the walk, nor lead it outside.
            if (entry.dir && !entry.link) pending.push_back(Folder{std::move(relative), visit.path / entry.name, on_path});
        }
        if (!found.empty() && Clock::now() - last_sent >= search_batch_interval) {
            emit_search_batch(*events, workfolder_id, token, std::move(found), false);
            found.clear();
            last_sent = Clock::now();
        }
    }
    if (!found.empty()) emit_search_batch(*events, workfolder_id, token, std::move(found), false);
    // The page stops waiting only for its current token; an outdated search stays silent.
    if (current->load() == token) emit_search_batch(*events, workfolder_id, token, {}, true);
}

Result<> start_search(AppState& state, std::shared_ptr<EventSink> events, const std::string& workfolder_id, std::string_view query,
                      std::uint64_t token) {
    auto workfolder = resolve_workfolder(state, workfolder_id);
    if (!workfolder) return fail(workfolder.error());
    auto current = state.files->searches.with([&](auto& searches) {
        auto& cell = searches[workfolder_id];
        if (!cell) cell = std::make_shared<std::atomic<std::uint64_t>>(0);
        return cell;
    });
    // Stored before anything else can fail: even a search that never starts stops the older one.
    current->store(token);
    auto text = search_text(query);
    if (text.empty()) return {};
    // The page shows "Searching…" until the final batch of its token comes: a search that
    // can't start ends there too, and the reply says why.
    auto ended = [&](Error error) -> Result<> {
        emit_search_batch(*events, workfolder_id, token, {}, true);
        return fail(std::move(error));
    };
    auto folder = resolve_in_workfolder(workfolder->path, "");
    if (!folder) return ended(folder.error());
    try {
        start_detached_thread("search", search_job, events, workfolder_id, std::move(*folder), std::move(*workfolder), std::move(current),
                              token, std::move(text));
    } catch (const std::system_error& error) {
        return ended(failed_during({"start search", "Could not start the search"}, system_error(error.code().value())));
    }
    return {};
}

}  // namespace quorvane
