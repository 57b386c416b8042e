/*
 * Tests the folder check at two levels: the workfolders_check command, which answers for each
 * Workfolder id whether its stored path is still an existing folder, and FolderProbes, which runs
 * a given test for each path and gives up on it at a deadline. ControlledTest supplies a test
 * function whose blocking path is released by the test body. This lets the FolderProbes tests show
 * that an unanswered probe counts as false and is not started again while it runs, and that a
 * finished probe is not reused.
 */
#include "workfolders/folder_check.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "support/outcome.hpp"
#include "support/seed.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::Harness;
using testing::error_of;
using testing::seed_data_folder;
using testing::workfolder_record;
using testing::write_text;

namespace fs = std::filesystem;

// With nothing seeded, the answer is the empty JSON object, not null and not an array.
TEST(WorkfoldersCheck, NoWorkfoldersAnswersAnEmptyObject) {
    Harness h;
    auto answer = h.call("workfolders_check");
    ASSERT_TRUE(answer) << error_of(answer);
    EXPECT_EQ(answer->dump(), "{}");
}

TEST(WorkfoldersCheck, TellsWhichWorkfoldersStillHaveTheirFolder) {
    // Each id names one kind of path: a real folder, one removed later, a regular file, a link to
    // a folder, a link to nothing, a relative path, and an id used twice.
    Harness h([](const fs::path& data) {
        auto beside = data.parent_path();
        fs::create_directories(beside / "present");
        fs::create_directories(beside / "deleted");
        write_text(beside / "now-a-file", "x");
        fs::create_directory_symlink(beside / "present", beside / "link");
        std::vector<json> list;
        for (auto [id, path] : {std::pair{"present", (beside / "present").string()},
                                {"deleted", (beside / "deleted").string()},
                                {"file", (beside / "now-a-file").string()},
                                {"link", (beside / "link").string()},
                                {"dangling", (beside / "nowhere").string()},
                                {"relative", std::string("present")},
                                // The same id twice: the later Workfolder's folder decides.
                                {"twice", (beside / "present").string()},
                                {"twice", (beside / "nowhere").string()}}) {
            list.push_back(workfolder_record(id, id, path));
        }
        seed_data_folder(data, list);
    });
    // Removed only after the Harness is built, so the record is seeded while its folder still
    // exists.
    fs::remove(h.temp() / "deleted");

    auto answer = h.call("workfolders_check");
    ASSERT_TRUE(answer) << error_of(answer);
    // Parsing the dump into json makes the comparison ignore key order. A link counts by the
    // folder it points to, and a relative path is false.
    EXPECT_EQ(json::parse(answer->dump()),
              json({{"present", true}, {"deleted", false}, {"file", false}, {"link", true}, {"dangling", false}, {"relative", false}, {"twice", false}}));
}

// A folder test the test controls: the path "/hangs" blocks until released; every other path
// answers at once. It counts the tests started per path.
class ControlledTest {
public:
    // The count rises before any wait, so a blocked call is already counted as started; only
    // "/missing" answers false.
    bool test(const std::string& path) {
        std::unique_lock lock(m_mutex);
        ++m_started[path];
        // wait releases the mutex while blocked, so started and release stay callable, and the
        // predicate ignores spurious wake-ups.
        if (path == "/hangs") m_changed.wait(lock, [&] { return m_released; });
        return path != "/missing";
    }

    int started(const std::string& path) {
        std::lock_guard lock(m_mutex);
        return m_started[path];
    }

    void release() {
        {
            // The flag is set under the lock, so a waiter cannot miss it between its check and its
            // wait.
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    std::map<std::string, int> m_started;
};

TEST(FolderProbes, HangingTestAnswersFalseAtTheDeadlineAndIsNotStartedAgain) {
    auto controlled = std::make_shared<ControlledTest>();
    // Whatever happens below, the blocked thread is let go before the test ends.
    struct Release {
        // The destructor also runs when an ASSERT returns early. The shared_ptr is held by the
        // probe's function too, so it keeps ControlledTest alive for any thread still blocked in
        // it.
        std::shared_ptr<ControlledTest> test;
        ~Release() { test->release(); }
    } release{controlled};
    FolderProbes probes([controlled](const std::string& path) { return controlled->test(path); });

    // With a 50 ms deadline, the check answers false for a while the probe is still blocked.
    auto first = probes.check({{"a", "/hangs"}}, std::chrono::milliseconds(50));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, (std::vector<std::pair<std::string, bool>>{{"a", false}}));

    // The folders that answer are reported in the same call; the hanging one gets no second test,
    // neither for this call nor for a second Workfolder with the same folder.
    auto second = probes.check({{"a", "/hangs"}, {"b", "/fine"}, {"c", "/missing"}, {"d", "/hangs"}, {"e", "relative"}}, folder_check_limit);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, (std::vector<std::pair<std::string, bool>>{{"a", false}, {"b", true}, {"c", false}, {"d", false}, {"e", false}}));
    EXPECT_EQ(controlled->started("/hangs"), 1);
    EXPECT_EQ(controlled->started("relative"), 0) << "a relative path is never tested";

    // Once the file system answers, so does the check.
    controlled->release();
    // Once released, the blocked test can return, and the next check reports the folder as
    // present.
    auto third = probes.check({{"a", "/hangs"}}, folder_check_limit);
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(*third, (std::vector<std::pair<std::string, bool>>{{"a", true}}));
}

TEST(FolderProbes, CheckAfterAnAnswerTestsTheFolderAfresh) {
    // Atomic, because the probe may read it on a thread other than the test body's.
    std::atomic<bool> there{false};
    FolderProbes probes([&there](const std::string&) { return there.load(); });
    auto before = probes.check({{"a", "/comes-back"}}, folder_check_limit);
    ASSERT_TRUE(before) << before.error().message;
    EXPECT_FALSE(before->front().second);

    there = true;
    auto after = probes.check({{"a", "/comes-back"}}, folder_check_limit);
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_TRUE(after->front().second) << "a finished test is not reused";
}

}  // namespace
}  // namespace quorvane
