// The Quick Filter and the folder watch, through the dispatcher as the page calls them:
//   fs_search over 200,000 files in 20,000 folders, from the call to the "fs://search" event that
//   says done, against fdfind -j1 -HI (one thread, hidden and ignored files included, as the
//   search walks them) and fdfind as a user runs it (all threads, its default filters)
//   the watch: from creating a file in a watched Workfolder to its "fs://changed" event
//
//   search_bench [--reps N] [--watch-reps N]
//
// Then the same walk made of fewer parts each time, to show where a search's time goes.
//
// Medians of the repetitions, page cache warm: the tree was just made. The query matches one
// file in a hundred, so the hit limit never ends a search early.

#include <dirent.h>

#include <algorithm>
#include <deque>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "base/unicode_text.hpp"
#include "bench_support.hpp"
#include "files/listing.hpp"
#include "files/path_guard.hpp"
#include "platform/fs.hpp"

namespace quorvane {
namespace {

using namespace bench;

const std::string tree_id = "7b2e1a3f-4c5d-4e6f-8a70-8192a3b4c5d6";
const std::string watched_id = "8c3f2b4a-5d6e-4f70-8b81-92a3b4c5d6e7";
constexpr auto answer_timeout = std::chrono::seconds(120);

// A window shell with no window that notes, for the events measured here, when each arrived.
// The payloads are not kept: a search of many hits would pile them up for nothing.
class BenchShell final : public HeadlessShell {
public:
    struct Seen {
        std::string name;
        std::string workfolder_id;
        std::uint64_t token = 0;
        std::size_t matches = 0;
        bool done = false;
        Clock::time_point at;
    };

    Result<> emit(std::string_view name, nlohmann::ordered_json payload) override {
        const auto now = Clock::now();
        if (name != "fs://search" && name != "fs://changed") return {};
        Seen seen{.name = std::string(name), .workfolder_id = payload.value("workfolderId", ""), .at = now};
        if (name == "fs://search") {
            seen.token = payload.value("token", std::uint64_t{0});
            seen.matches = payload["matches"].size();
            seen.done = payload.value("done", false);
        }
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(std::move(seen));
        }
        m_changed.notify_all();
        return {};
    }

    std::size_t mark() {
        std::lock_guard lock(m_mutex);
        return m_seen.size();
    }

    // The first event from index from on that matches, waiting up to the timeout for it.
    template <class Match>
    std::optional<Seen> wait_from(std::size_t from, Match match, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        std::optional<Seen> found;
        m_changed.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < m_seen.size(); ++i) {
                if (match(m_seen[i])) {
                    found = m_seen[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The hits of a search, over all its batches.
    std::size_t hits(std::uint64_t token) {
        std::lock_guard lock(m_mutex);
        std::size_t total = 0;
        for (const auto& s : m_seen) {
            if (s.name == "fs://search" && s.token == token) total += s.matches;
        }
        return total;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
};

// 100 folders, each with 10 files and 199 folders of 10 files: 20,000 folders, 200,000 files.
// Every hundredth file is named with the query; nothing else holds it.
std::size_t make_tree(const fs::path& root) {
    std::size_t n = 0, hits = 0;
    const auto files_in = [&](const fs::path& folder) {
        fs::create_directory(folder);
        for (int f = 0; f < 10; ++f, ++n) {
            const bool hit = n % 100 == 42;
            hits += hit;
            touch(folder / fmt::format("{}-{}.txt", hit ? "needle" : "file", n));
        }
    };
    fs::create_directories(root);
    for (int top = 0; top < 100; ++top) {
        const auto folder = root / fmt::format("top-{:03}", top);
        files_in(folder);
        for (int sub = 0; sub < 199; ++sub) files_in(folder / fmt::format("sub-{:03}", sub));
    }
    return hits;
}

// Breadth first over the tree as the search walks it; read_folder gives a folder's subfolders.
template <class ReadFolder>
std::size_t walk(const fs::path& root, ReadFolder read_folder) {
    std::deque<fs::path> pending{root};
    std::size_t folders = 0;
    while (!pending.empty()) {
        const auto folder = std::move(pending.front());
        pending.pop_front();
        ++folders;
        for (auto& sub : read_folder(folder)) pending.push_back(folder / sub);
    }
    return folders;
}

// The floor: names and kinds as readdir gives them, no call per entry.
std::vector<std::string> readdir_only(const fs::path& folder) {
    std::vector<std::string> subs;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return subs;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) subs.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return subs;
}

int run(int argc, char** argv) {
    const int reps = static_cast<int>(number_after(argc, argv, "--reps", 5));
    const int watch_reps = static_cast<int>(number_after(argc, argv, "--watch-reps", 10));

    ScratchFolder scratch;
    const fs::path data = use_scratch_data(scratch);
    const fs::path tree = scratch.path() / "tree";
    const fs::path watched = scratch.path() / "watched";
    fmt::print("making the tree...\n");
    const std::size_t expected_hits = make_tree(tree);
    fs::create_directories(watched);
    seed_workfolders(data, {{tree_id, "Tree", tree}, {watched_id, "Watched", watched}});

    auto state = load_app_state(data, sweep_orphan_processes(data));
    auto shell = std::make_shared<BenchShell>();
    auto dispatcher = make_dispatcher(state, shell);

    // One search from the call to its last batch.
    std::uint64_t token = 0;
    const auto search = [&]() -> double {
        const std::uint64_t mine = ++token;
        const auto from = shell->mark();
        const auto begin = Clock::now();
        call(dispatcher, "fs_search", {{"workfolderId", tree_id}, {"query", "needle"}, {"token", mine}}, answer_timeout);
        auto done = shell->wait_from(
            from, [&](const BenchShell::Seen& s) { return s.name == "fs://search" && s.token == mine && s.done; }, answer_timeout);
        if (!done) {
            fmt::print(stderr, "the search never finished\n");
            std::exit(1);
        }
        const std::size_t hits = shell->hits(mine);
        if (hits != expected_hits) fmt::print(stderr, "the search found {} hits, not {}\n", hits, expected_hits);
        return ms(done->at - begin);
    };
    const std::vector<std::string> fd_one = {"fdfind", "-j1", "-HI", "needle", tree.string()};
    const std::vector<std::string> fd_default = {"fdfind", "needle", tree.string()};
    search();
    run_quietly(fd_one);
    run_quietly(fd_default);
    std::vector<double> search_ms, fd_one_ms, fd_default_ms;
    for (int i = 0; i < reps; ++i) {
        search_ms.push_back(search());
        fd_one_ms.push_back(run_quietly(fd_one));
        fd_default_ms.push_back(run_quietly(fd_default));
    }

    // The watch: a small Workfolder, so that its whole tree is watched by the time fs_watch
    // answers. Each change stands alone, well apart from the one before, as a user's would.
    call(dispatcher, "fs_watch", {{"workfolderId", watched_id}}, answer_timeout);
    std::vector<double> watch_ms;
    for (int i = 0; i < watch_reps + 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        const auto from = shell->mark();
        const auto begin = Clock::now();
        touch(watched / fmt::format("new-{}.txt", i));
        auto changed = shell->wait_from(
            from, [](const BenchShell::Seen& s) { return s.name == "fs://changed" && s.workfolder_id == watched_id; }, std::chrono::seconds(20));
        if (!changed) {
            fmt::print(stderr, "no fs://changed for a new file\n");
            return 1;
        }
        // The first change is not counted: the watch's threads may still be settling.
        if (i > 0) watch_ms.push_back(ms(changed->at - begin));
    }
    call(dispatcher, "fs_unwatch", {{"workfolderId", watched_id}}, answer_timeout);

    // The walk again, one layer at a time.
    auto rules = resolve_workfolder(*state, tree_id);
    dispatcher.shut_down();
    const double walk_readdir = median_ms(reps, [&] { walk(tree, readdir_only); });
    const double walk_entries = median_ms(reps, [&] {
        walk(tree, [](const fs::path& folder) {
            std::vector<std::string> subs;
            auto read = list_folder_entries(folder);
            for (auto& e : *read) {
                if (e.folder && !e.link) subs.push_back(std::move(e.name));
            }
            return subs;
        });
    });
    const double walk_list_dir = median_ms(reps, [&] {
        walk(tree, [&](const fs::path& folder) {
            std::vector<std::string> subs;
            auto read = list_dir(folder, *rules);
            for (auto& e : *read) {
                if (e.dir && !e.link) subs.push_back(std::move(e.name));
            }
            return subs;
        });
    });
    const double walk_lower = median_ms(reps, [&] {
        walk(tree, [&](const fs::path& folder) {
            std::vector<std::string> subs;
            auto read = list_dir(folder, *rules);
            for (auto& e : *read) {
                if (lower_case_full(e.name).find("needle") != std::string::npos) subs.reserve(subs.capacity());
                if (e.dir && !e.link) subs.push_back(std::move(e.name));
            }
            return subs;
        });
    });

    const double s = median(search_ms), one = median(fd_one_ms), many = median(fd_default_ms);
    fmt::print("search and watch through the dispatcher, median of {} runs ({} for the watch), page cache warm\n", reps, watch_reps);
    fmt::print("tree: 200,000 files in 20,000 folders, {} hits for \"needle\"\n\n", expected_hits);
    fmt::print("{:<44} {:>10} {:>7}\n", "", "time", "ratio");
    fmt::print("{:<44} {:>7.1f} ms\n", "fs_search to its done event", s);
    fmt::print("{:<44} {:>7.1f} ms {:>6.2f}x\n", "fdfind -j1 -HI needle", one, s / one);
    fmt::print("{:<44} {:>7.1f} ms {:>6.2f}x\n", fmt::format("fdfind needle ({} threads)", std::thread::hardware_concurrency()), many, s / many);
    fmt::print("{:<44} {:>7.1f} ms  (min {:.1f}, max {:.1f})\n", "new file to its fs://changed event", median(watch_ms),
               *std::min_element(watch_ms.begin(), watch_ms.end()), *std::max_element(watch_ms.begin(), watch_ms.end()));
    fmt::print("\nwhere a search's time goes: the same breadth-first walk, called directly (median of {} runs)\n", reps);
    const auto part = [](const char* name, double value) { fmt::print("  {:<62} {:>7.1f} ms\n", name, value); };
    part("readdir only, kinds from the folder entry (what fdfind does)", walk_readdir);
    part("list_folder_entries: readdir + fstatat of every entry", walk_entries);
    part("list_dir: + the listing's keys, exclude patterns and sort", walk_list_dir);
    part("list_dir + lower_case_full of every name (the search's walk)", walk_lower);
    fmt::print("\nsearch within 1.5x of fdfind -j1 -HI: {:.2f}x, {}\n", s / one, s <= 1.5 * one ? "met" : "MISSED");
    return 0;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::run(argc, argv); }
