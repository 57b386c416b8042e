#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "files/files_state.hpp"
#include "files/watch.hpp"
#include "platform/dir_watch.hpp"
#include "platform/unique_fd.hpp"
#include "support/eventually.hpp"
#include "support/harness.hpp"
#include "support/mount_namespace.hpp"
#include "support/outcome.hpp"
#include "support/seed.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::Harness;
using testing::RecordedEvent;
using testing::outcome;
using testing::seed_data_folder;
using testing::workfolder_record;
using testing::write_text;

namespace fs = std::filesystem;

// The one catch-all limit of every wait below; a correct watcher answers in well under a second.
constexpr auto event_timeout = std::chrono::seconds(20);
// How long one round of writing probe files waits before writing them again.
constexpr auto probe_round = std::chrono::seconds(1);
const std::string workfolder_id = "3c9a1f2e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";

// The threads of this process: the dispatcher's pool is started with the harness, so whatever
// comes on top of it was started by the commands under test.
std::size_t thread_count() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A Workfolder "work" beside the data folder, hiding node_modules and dot-folders, excluding
// "build" and "*.log":
//   work/file.txt  work/src/Main.ts  work/node_modules/pkg/  work/.git/  work/build/
void seed(const fs::path& data) {
    const auto work = data.parent_path() / "work";
    fs::create_directories(work / "src");
    fs::create_directories(work / "node_modules" / "pkg");
    fs::create_directories(work / ".git");
    fs::create_directories(work / "build");
    write_text(work / "file.txt", "x");
    write_text(work / "src" / "Main.ts", "x");
    seed_data_folder(data, {workfolder_record(workfolder_id, "Work", work, {{"exclude", {"build", " *.LOG "}}, {"showHidden", false}})});
}

class WatchCommands : public ::testing::Test {
protected:
    WatchCommands() : h(seed), baseline(thread_count()) {}

    fs::path work() { return h.temp().path() / "work"; }

    Result<ordered_json> watch() { return h.call("fs_watch", {{"workfolderId", workfolder_id}}); }
    Result<ordered_json> unwatch() { return h.call("fs_unwatch", {{"workfolderId", workfolder_id}}); }
    Result<ordered_json> watch_files(std::vector<std::string> paths) {
        return h.call("fs_watch_files", {{"workfolderId", workfolder_id}, {"paths", paths}});
    }

    // The "fs://changed" payloads of the Workfolder from the index of all events on.
    static std::vector<ordered_json> changes_in(const std::vector<RecordedEvent>& events, std::size_t from) {
        std::vector<ordered_json> found;
        for (std::size_t i = from; i < events.size(); ++i) {
            if (events[i].name == "fs://changed" && events[i].payload["workfolderId"] == workfolder_id) found.push_back(events[i].payload);
        }
        return found;
    }

    std::size_t mark() { return h.shell().events.events().size(); }

    struct Union {
        std::set<std::string> dirs;
        std::set<std::string> files;
        bool all = false;
    };
    static Union union_of(const std::vector<ordered_json>& changes) {
        Union u;
        for (const auto& c : changes) {
            for (const auto& d : c["dirs"]) u.dirs.insert(d.get<std::string>());
            for (const auto& f : c["files"]) u.files.insert(f.get<std::string>());
            u.all = u.all || c["all"].get<bool>();
        }
        return u;
    }

    // Waits until the changes since from, taken together, satisfy the check; returns them.
    template <class Check>
    std::optional<Union> wait_changes(std::size_t from, Check check, std::chrono::milliseconds timeout = event_timeout) {
        std::optional<Union> result;
        h.shell().events.wait_for_all(
            [&](const auto& events) {
                auto u = union_of(changes_in(events, from));
                if (!check(u)) return false;
                result = u;
                return true;
            },
            timeout);
        return result;
    }

    // Waits until the folders are watched: the tree below the Workfolder's folder is watched by
    // the watch's own thread after fs_watch answered. Writes a hidden probe file into each,
    // reported as an open document whatever the filter, until every one was seen.
    void wait_watching(const std::vector<std::string>& folders) {
        std::vector<std::string> probes;
        for (const auto& folder : folders) probes.push_back(folder.empty() ? ".probe" : folder + "/.probe");
        ASSERT_TRUE(watch_files(probes));
        const auto from = mark();
        const bool seen = testing::eventually(
            [&] {
                for (const auto& probe : probes) write_text(work() / probe, "probe");
                return wait_changes(
                           from, [&](const Union& u) { return std::all_of(probes.begin(), probes.end(), [&](const auto& p) { return u.files.contains(p); }); },
                           probe_round)
                    .has_value();
            },
            event_timeout);
        ASSERT_TRUE(seen) << "the folders were never watched";
        ASSERT_TRUE(watch_files({}));
    }

    bool threads_back_to_baseline() {
        return testing::eventually([&] { return thread_count() == baseline; }, event_timeout);
    }

    Harness h;
    std::size_t baseline;
};

TEST_F(WatchCommands, ChangesNameTheShownFoldersAndTheOpenDocuments) {
    ASSERT_EQ(outcome(watch()), "null");
    wait_watching({"", "src", "node_modules/pkg", ".git", "build"});
    ASSERT_TRUE(watch_files({"src/Main.ts", "node_modules/pkg/index.js"}));
    const auto from = mark();
    // Hidden, excluded and other-case changes first: any event naming them comes no later than
    // the one naming the shown folders.
    write_text(work() / "node_modules/pkg/index.js", "changed");
    write_text(work() / "node_modules/pkg/other.js", "changed");
    write_text(work() / ".git/HEAD", "changed");
    write_text(work() / "build/out.o", "changed");
    write_text(work() / "src/trace.LOG", "changed");
    write_text(work() / "src/MAIN.TS", "another file on Linux");
    write_text(work() / "src/Main.ts", "changed");
    write_text(work() / "file.txt", "changed");
    auto seen = wait_changes(from, [](const Union& u) { return u.dirs.contains("") && u.dirs.contains("src") && u.files.size() >= 2; });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->dirs, (std::set<std::string>{"", "src"}));
    EXPECT_EQ(seen->files, (std::set<std::string>{"node_modules/pkg/index.js", "src/Main.ts"}));
    EXPECT_FALSE(seen->all);
}

TEST_F(WatchCommands, FoldersCreatedLaterAreWatched) {
    ASSERT_EQ(outcome(watch()), "null");
    auto from = mark();
    // Written straight after the folders appear: before the watcher can have watched them, so
    // only the look into a new folder finds these.
    fs::create_directories(work() / "new/inner/deepest");
    write_text(work() / "new/inner/deepest/early.txt", "x");
    auto seen = wait_changes(from, [](const Union& u) { return u.dirs.contains("new/inner/deepest"); });
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->dirs.contains("")) << "the new folder itself";

    // And now the new folder has a watch of its own.
    from = mark();
    write_text(work() / "new/inner/deepest/later.txt", "x");
    EXPECT_TRUE(wait_changes(from, [](const Union& u) { return u.dirs.contains("new/inner/deepest"); }));
}

TEST_F(WatchCommands, RenamedAndDeletedFoldersAreFollowed) {
    ASSERT_EQ(outcome(watch()), "null");
    wait_watching({"src"});

    auto from = mark();
    fs::rename(work() / "src", work() / "lib");
    ASSERT_TRUE(wait_changes(from, [](const Union& u) { return u.dirs.contains(""); }));
    from = mark();
    write_text(work() / "lib/after-rename.txt", "x");
    auto renamed = wait_changes(from, [](const Union& u) { return u.dirs.contains("lib"); });
    ASSERT_TRUE(renamed);
    EXPECT_FALSE(renamed->dirs.contains("src")) << "the renamed folder's watch still names its old path";

    from = mark();
    fs::remove_all(work() / "lib");
    ASSERT_TRUE(wait_changes(from, [](const Union& u) { return u.dirs.contains(""); }));
    // A new folder of the same name is watched afresh.
    from = mark();
    fs::create_directory(work() / "lib");
    ASSERT_TRUE(wait_changes(from, [](const Union& u) { return u.dirs.contains(""); }));
    from = mark();
    write_text(work() / "lib/again.txt", "x");
    EXPECT_TRUE(wait_changes(from, [](const Union& u) { return u.dirs.contains("lib"); }));
}

// The watched folder itself goes away and comes back, the same folder or a new one in its place:
// the page refreshes everything each time, and the tree is followed again once it is back, without
// the page asking, down to its subfolders.
TEST_F(WatchCommands, TheWatchedFolderItselfGoingAwayAndBackRefreshesAllAndIsFollowedAgain) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> remove;
        std::function<void(const fs::path&)> bring_back;
    };
    const auto away = [](const fs::path& work) { return work.parent_path() / "moved-away"; };
    // A folder that a program still holds (a terminal's current folder) is gone from its path
    // at once, but the system reports its end only once the program lets go of it.
    UniqueFd held;
    const std::vector<Case> cases = {
        {"deleted and made again", [](const fs::path& work) { fs::remove_all(work); },
         [](const fs::path& work) { fs::create_directories(work / "src"); }},
        {"deleted while a program holds it, and made again",
         [&](const fs::path& work) {
             held = UniqueFd(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
             ASSERT_TRUE(held.valid());
             fs::remove_all(work);
         },
         [](const fs::path& work) { fs::create_directories(work / "src"); }},
        {"renamed away and back", [&](const fs::path& work) { fs::rename(work, away(work)); },
         [&](const fs::path& work) { fs::rename(away(work), work); }},
        {"renamed away and another made in its place", [&](const fs::path& work) { fs::rename(work, away(work)); },
         [&](const fs::path& work) {
             fs::create_directories(work / "src");
             fs::remove_all(away(work));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(work() / "src");
        ASSERT_EQ(outcome(watch()), "null");
        wait_watching({"", "src"});
        auto from = mark();
        c.remove(work());
        EXPECT_TRUE(wait_changes(from, [](const Union& u) { return u.all; })) << "the folder's going away";
        from = mark();
        c.bring_back(work());
        EXPECT_TRUE(wait_changes(from, [](const Union& u) { return u.all; })) << "the folder's return";
        from = mark();
        write_text(work() / "after-return.txt", "x");
        EXPECT_TRUE(wait_changes(from, [](const Union& u) { return u.dirs.contains(""); })) << "a change in the folder come back";
        wait_watching({"src"});
        ASSERT_EQ(outcome(unwatch()), "null");
        EXPECT_TRUE(threads_back_to_baseline());
        held.reset();
    }
}

TEST_F(WatchCommands, ManyNewFoldersInOneBurstRefreshAll) {
    ASSERT_EQ(outcome(watch()), "null");
    const auto from = mark();
    for (int i = 0; i < 600; ++i) write_text(work() / fmt::format("many{}", i) / "file.txt", "x");
    auto seen = wait_changes(from, [](const Union& u) { return u.all; });
    ASSERT_TRUE(seen);
    for (const auto& c : changes_in(h.shell().events.events(), from)) {
        if (c["all"].get<bool>()) {
            EXPECT_TRUE(c["dirs"].empty());
        }
    }
}

TEST_F(WatchCommands, UnwatchEndsTheWatchAndItsEvents) {
    ASSERT_EQ(outcome(watch()), "null");
    EXPECT_GT(thread_count(), baseline);
    write_text(work() / "file.txt", "changed just before");
    ASSERT_EQ(outcome(unwatch()), "null");
    const auto after_unwatch = mark();
    EXPECT_TRUE(threads_back_to_baseline());
    write_text(work() / "file.txt", "changed after");
    EXPECT_TRUE(changes_in(h.shell().events.events(), after_unwatch).empty());
    // Unwatching again, or setting files without a watch, does nothing.
    EXPECT_EQ(outcome(unwatch()), "null");
    EXPECT_EQ(outcome(watch_files({"file.txt"})), "null");
}

// An unwatch that arrives while the watch is starting ends it: nothing goes on watching.
TEST_F(WatchCommands, AnUnwatchWhileTheWatchStartsEndsIt) {
    const std::shared_ptr<EventSink> events(std::shared_ptr<void>(), &h.shell());
    const FolderWatchStarter unwatched_meanwhile = [&](std::shared_ptr<EventSink> sink, std::string id, const fs::path& folder, WatchFilter filter) {
        EXPECT_EQ(outcome(unwatch()), "null");
        return start_folder_watch(std::move(sink), std::move(id), folder, std::move(filter));
    };
    ASSERT_TRUE(watch_workfolder(h.state(), events, workfolder_id, unwatched_meanwhile));
    EXPECT_TRUE(threads_back_to_baseline()) << "the watch runs on";
    EXPECT_FALSE(h.state().files->watches.with([](const auto& watches) { return watches.contains(workfolder_id); }));
    // A watch asked for afterwards starts as usual.
    ASSERT_EQ(outcome(watch()), "null");
    wait_watching({""});
}

TEST_F(WatchCommands, WatchingTwiceKeepsTheFirstWatch) {
    ASSERT_EQ(outcome(watch()), "null");
    const auto one_watch = thread_count();
    ASSERT_TRUE(watch_files({"file.txt"}));
    ASSERT_EQ(outcome(watch()), "null");
    EXPECT_EQ(thread_count(), one_watch);
    // The open documents given to the first watch are still reported.
    const auto from = mark();
    write_text(work() / "file.txt", "changed");
    EXPECT_TRUE(wait_changes(from, [](const Union& u) { return u.files.contains("file.txt"); }));
    ASSERT_EQ(outcome(unwatch()), "null");
    EXPECT_TRUE(threads_back_to_baseline());
}

TEST_F(WatchCommands, ANewFilterAppliesToTheRunningWatch) {
    ASSERT_EQ(outcome(watch()), "null");
    wait_watching({".git"});
    h.state().workfolders.with([](WorkfolderFile& file) { file.workfolders.at(0).show_hidden = true; });
    refresh_watch_filter(h.state(), workfolder_id);
    const auto from = mark();
    write_text(work() / ".git/HEAD", "changed");
    EXPECT_TRUE(wait_changes(from, [](const Union& u) { return u.dirs.contains(".git"); }));
}

TEST_F(WatchCommands, Refusals) {
    EXPECT_EQ(outcome(h.call("fs_watch", {{"workfolderId", "no-such-id"}})), "error: Workfolder not found.");
    fs::remove_all(work());
    EXPECT_EQ(outcome(watch()), "error: Folder not found: " + work().string());
    EXPECT_EQ(thread_count(), baseline);
}

// The system's queue of events overflows when nobody reads it for long enough; the watch then
// says changes were lost and watches again what appeared meanwhile.
// The system's limits on watching, lowered in a user namespace of the test's own: a watch that
// can't start names the limit reached, and one that can't watch its whole tree says so in the
// log once.
TEST(WatchLimits, AReachedLimitIsNamedAndLoggedOnce) {
    testing::report(testing::in_user_namespace([]() -> std::string {
        Harness h(seed);
        const auto work = h.temp().path() / "work";
        testing::Checks checks;
        // The root and one folder below it: the other folders go unwatched.
        if (auto failed = testing::write_proc("/proc/sys/user/max_inotify_watches", "2"); !failed.empty()) return "skip: " + failed;
        checks.equal(outcome(h.call("fs_watch", {{"workfolderId", workfolder_id}})), std::string("null"), "a watch short of watches starts");
        const std::string warning = fmt::format("watching {} misses changes: the system's limit on watched folders is reached "
                                                "(fs.inotify.max_user_watches)", work.string());
        // A new folder needs a watch too, and fails again: still one line.
        fs::create_directories(work / "later");
        testing::eventually([&] { return !testing::log_lines_containing(warning).empty(); }, event_timeout);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        checks.equal(testing::log_lines_containing(warning).size(), std::size_t{1}, "warnings");
        checks.equal(outcome(h.call("fs_unwatch", {{"workfolderId", workfolder_id}})), std::string("null"), "unwatch");

        const std::pair<const char*, const char*> limits[] = {
            {"max_inotify_watches", "error: File watching failed: the system's limit on watched folders is reached (fs.inotify.max_user_watches)"},
            {"max_inotify_instances",
             "error: File watching failed: the system's limit on folder watchers is reached (fs.inotify.max_user_instances)"},
        };
        for (auto [limit, expected] : limits) {
            if (auto failed = testing::write_proc(fmt::format("/proc/sys/user/{}", limit), "0"); !failed.empty()) return failed;
            checks.equal(outcome(h.call("fs_watch", {{"workfolderId", workfolder_id}})), std::string(expected), limit);
            testing::write_proc(fmt::format("/proc/sys/user/{}", limit), "1000");
        }
        return checks.failures;
    }));
}

TEST(DirWatch, OverflowIsReportedAndFoldersFromTheLostStretchAreWatched) {
    testing::TempFolder temp;
    std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
    std::size_t limit = 0;
    limit_file >> limit;
    if (limit == 0 || limit > 100000) GTEST_SKIP() << "the queue limit is " << limit << ", too many events to make here";

    auto wakeup = Wakeup::create();
    ASSERT_TRUE(wakeup);
    auto dir = DirWatch::open(temp.path());
    ASSERT_TRUE(dir);
    EXPECT_FALSE(dir->watch_subfolders(*wakeup).lost);
    for (std::size_t i = 0; i <= limit; ++i) write_text(temp / fmt::format("f{}", i), "");
    fs::create_directory(temp / "late");

    bool lost = false;
    while (!lost) {
        auto changes = dir->wait(*wakeup);
        ASSERT_TRUE(changes && *changes);
        lost = (*changes)->lost;
    }
    write_text(temp / "late/seen.txt", "");
    std::vector<std::string> names;
    while (std::find(names.begin(), names.end(), "late/seen.txt") == names.end()) {
        auto changes = dir->wait(*wakeup);
        ASSERT_TRUE(changes && *changes);
        names.insert(names.end(), (*changes)->names.begin(), (*changes)->names.end());
    }
    EXPECT_TRUE(dir->close());
}

}  // namespace
}  // namespace quorvane
