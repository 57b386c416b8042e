#include "platform/dir_watch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_text;

// Sets the stop after a while, so that a wait for events that never come ends the test instead
// of hanging it.
class Watchdog {
public:
    explicit Watchdog(const Wakeup& stop)
        : m_thread([&stop](std::stop_token token) {
              std::mutex mutex;
              std::condition_variable_any never;
              std::unique_lock lock(mutex);
              never.wait_for(lock, token, std::chrono::seconds(20), [] { return false; });
              if (!token.stop_requested()) stop.signal();
          }) {}

private:
    std::jthread m_thread;
};

// Gathers what the watch reports until a new marker file in the root shows up: everything done
// before the marker was written has been reported by then. The marker is missing when it never
// came.
std::vector<std::string> gather_until_marker(DirWatch& watch, const Wakeup& stop, const fs::path& root, const std::string& marker) {
    write_text(root / marker, "x");
    std::vector<std::string> names;
    for (int round = 0; round < 100 && std::find(names.begin(), names.end(), marker) == names.end(); ++round) {
        auto changes = watch.wait(stop);
        if (!changes || !*changes) break;
        names.insert(names.end(), (*changes)->names.begin(), (*changes)->names.end());
    }
    return names;
}

std::vector<std::string> names_until_marker(DirWatch& watch, const Wakeup& stop, const fs::path& root, const std::string& marker) {
    auto names = gather_until_marker(watch, stop, root, marker);
    EXPECT_NE(std::find(names.begin(), names.end(), marker), names.end()) << "the marker never came";
    return names;
}

bool names_below(const std::vector<std::string>& names, const std::string& folder) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return name.starts_with(folder + "/"); });
}

// A watched tree with a folder "src" holding "src/deep", and a sibling "src-old", whose name
// sorts between "src" and "src/deep" (a "-" comes before "/"); "outside" lies beside the tree.
class DirWatchTree : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "src" / "deep");
        fs::create_directories(root / "src-old");
        fs::create_directories(outside);
        auto created = Wakeup::create();
        ASSERT_TRUE(created);
        stop.emplace(std::move(*created));
        watchdog.emplace(*stop);
        auto opened = DirWatch::open(root);
        ASSERT_TRUE(opened);
        watch.emplace(std::move(*opened));
        watch->watch_subfolders(*stop);
    }

    std::vector<std::string> names_until_marker() { return quorvane::names_until_marker(*watch, *stop, root, fmt::format("marker-{}", ++markers)); }

    TempFolder temp;
    fs::path root = temp / "root";
    fs::path outside = temp / "outside";
    std::optional<Wakeup> stop;
    std::optional<Watchdog> watchdog;
    std::optional<DirWatch> watch;
    int markers = 0;
};

// A folder moved out of the tree takes its subfolders' watches with it: what happens in them
// afterwards is outside the tree and is never reported under their old paths.
TEST_F(DirWatchTree, AFolderMovedOutIsNoLongerReported) {
    fs::rename(root / "src", outside / "src");
    names_until_marker();
    write_text(outside / "src" / "deep" / "outside.txt", "x");
    write_text(outside / "src" / "outside.txt", "x");
    EXPECT_FALSE(names_below(names_until_marker(), "src"));
}

// After the system's queue overflowed the tree is learnt afresh, and a folder that left it
// meanwhile is no longer watched.
TEST_F(DirWatchTree, AfterLostEventsAFolderThatLeftIsNoLongerReported) {
    // More events than the system queues, with nobody reading: each names another file, so the
    // system can't fold them into one.
    for (int i = 0; i < 10'000; ++i) {
        const auto file = root / "src-old" / std::to_string(i);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ::unlink(file.c_str());
    }
    fs::rename(root / "src", outside / "src");

    bool lost = false;
    for (int round = 0; round < 100 && !lost; ++round) {
        auto changes = watch->wait(*stop);
        ASSERT_TRUE(changes && *changes);
        lost = (*changes)->lost;
    }
    ASSERT_TRUE(lost) << "the queue did not overflow";
    write_text(outside / "src" / "deep" / "outside.txt", "x");
    EXPECT_FALSE(names_below(names_until_marker(), "src"));
    // What is still in the tree is still watched.
    write_text(root / "src-old" / "inside.txt", "x");
    EXPECT_TRUE(names_below(names_until_marker(), "src-old"));
}


// A folder mounted again below itself is one folder at two paths: the watch keeps it at the
// outer one and does not go in again, so what changes in the tree is reported where it is.
TEST(DirWatchThroughMounts, AFolderMountedBelowItselfIsWatchedOnce) {
    testing::report(testing::in_mount_namespace([] {
        TempFolder temp;
        const auto root = temp / "root";
        fs::create_directories(root / "src" / "deep");
        fs::create_directories(root / "src" / "again");
        testing::BindMount again(root, root / "src" / "again");
        if (!again.failure().empty()) return again.failure();
        auto stop = Wakeup::create();
        if (!stop) return "wakeup: " + stop.error().message;
        Watchdog watchdog(*stop);
        auto watch = DirWatch::open(root);
        if (!watch) return "open: " + watch.error().message;
        watch->watch_subfolders(*stop);

        write_text(root / "src" / "deep" / "inner.txt", "x");
        const auto names = gather_until_marker(*watch, *stop, root, "marker");
        testing::Checks checks;
        for (const auto* name : {"marker", "src/deep/inner.txt"}) {
            checks.equal(std::find(names.begin(), names.end(), name) != names.end(), true, fmt::format("{} reported", name));
        }
        checks.equal(names_below(names, "src/again"), false, "nothing reported below the mount");
        return checks.failures;
    }));
}

}  // namespace
}  // namespace quorvane
