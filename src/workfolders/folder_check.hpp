#pragma once
// Whether the Workfolders still have their folders. A folder on a share that stopped answering
// can block a plain existence test for minutes, so each test runs on a thread of its own and
// the answer waits for it only until a deadline. A test that still hangs is not started again:
// a later check waits on the same one, so a dead share costs one blocked thread, not one per call.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace quorvane {

struct AppState;

// How long a check waits for the test of one folder: long enough for a slow disk to wake,
// short enough that the Sidebar is not held up by a share that does not answer.
inline constexpr std::chrono::seconds folder_check_limit{2};

// The folder tests in flight, at most one per path. Each test's thread holds on to what it
// needs, so it may outlive this object.
class FolderProbes {
public:
    // Whether a path is an existing folder; may block as long as the file system does.
    using Test = std::function<bool(const std::string& path)>;

    // The test is the existence test of folders, links followed; tests pass one they control.
    explicit FolderProbes(Test test = {});

    // For each (id, path), in order: (id, whether the path is a folder and the test said so
    // before the deadline, now plus limit). Fails with "Path check failed." when a test's thread
    // can't be started.
    Result<std::vector<std::pair<std::string, bool>>> check(const std::vector<std::pair<std::string, std::string>>& folders,
                                                            std::chrono::steady_clock::duration limit);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// The answer of workfolders_check: an object from each Workfolder's id to whether its folder is
// there (for an id listed twice, the later Workfolder's). The list lock is held only to copy.
Result<nlohmann::ordered_json> check_workfolder_folders(AppState& state);

}  // namespace quorvane
