#include "workfolders/folder_check.hpp"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "base/app_state.hpp"
#include "base/log.hpp"
#include "platform/paths.hpp"

namespace quorvane {

namespace {

constexpr std::string_view check_failed_message = "Path check failed.";

// One folder test: its thread sets the result once; any number of checks wait for it.
struct Probe {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<bool> result;
};

// Whether the probe answered by the deadline, and with yes.
bool wait_for(Probe& probe, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(probe.mutex);
    probe.finished.wait_until(lock, deadline, [&] { return probe.result.has_value(); });
    return probe.result.value_or(false);
}

}  // namespace

struct FolderProbes::Shared {
    Test test;
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Probe>> running;

    // Forgets the probe once it is done (or could not start), unless a newer one took its place.
    void forget(const std::string& path, const std::shared_ptr<Probe>& probe) {
        std::lock_guard lock(mutex);
        if (auto it = running.find(path); it != running.end() && it->second == probe) running.erase(it);
    }

    // The probe in flight for the path, or a new one on a thread of its own.
    Result<std::shared_ptr<Probe>> probe_for(const std::shared_ptr<Shared>& self, const std::string& path) {
        auto probe = std::make_shared<Probe>();
        {
            std::lock_guard lock(mutex);
            if (auto it = running.find(path); it != running.end()) return it->second;
            // Listed before the thread starts, so a thread that ends at once never leaves its
            // finished probe behind in the list.
            running.emplace(path, probe);
        }
        try {
            // The thread is never joined: it may hang in the file system for as long as the
            // share does not answer, and it owns everything it touches.
            std::thread([self, probe, path] {
                bool found = false;
                try {
                    found = self->test(path);
                } catch (const std::exception& e) {
                    log_line(LogLevel::warn, fmt::format("folder test failed: {}", e.what()));
                }
                // Out of the list before anyone sees the result: a check that starts after an
                // answer tests the folder afresh instead of reusing an old result.
                self->forget(path, probe);
                {
                    std::lock_guard lock(probe->mutex);
                    probe->result = found;
                }
                probe->finished.notify_all();
            }).detach();
        } catch (const std::system_error& e) {
            forget(path, probe);
            log_line(LogLevel::warn, fmt::format("folder check thread not started: {}", e.what()));
            return fail(std::string(check_failed_message));
        }
        return probe;
    }
};

FolderProbes::FolderProbes(Test test) : m_shared(std::make_shared<Shared>()) {
    m_shared->test = test ? std::move(test) : Test([](const std::string& path) { return is_folder(path); });
}

Result<std::vector<std::pair<std::string, bool>>> FolderProbes::check(const std::vector<std::pair<std::string, std::string>>& folders,
                                                                      std::chrono::steady_clock::duration limit) {
    // One deadline for all: every test runs at once, so the answer takes as long as the slowest.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::shared_ptr<Probe>> probes;
    probes.reserve(folders.size());
    for (const auto& [id, path] : folders) {
        // A relative path names no folder of its own: it would be resolved against whatever
        // folder the process runs in.
        if (!std::filesystem::path(path).is_absolute()) {
            probes.push_back(nullptr);
            continue;
        }
        auto probe = m_shared->probe_for(m_shared, path);
        if (!probe) return fail(probe.error());
        probes.push_back(std::move(*probe));
    }
    std::vector<std::pair<std::string, bool>> results;
    results.reserve(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        results.emplace_back(folders[i].first, probes[i] && wait_for(*probes[i], deadline));
    }
    return results;
}

Result<nlohmann::ordered_json> check_workfolder_folders(AppState& state) {
    auto folders = state.workfolders.with([](const WorkfolderFile& file) {
        std::vector<std::pair<std::string, std::string>> pairs;
        pairs.reserve(file.workfolders.size());
        for (const auto& workfolder : file.workfolders) pairs.emplace_back(workfolder.id, workfolder.path);
        return pairs;
    });
    auto results = state.folder_probes->check(folders, folder_check_limit);
    if (!results) return fail(results.error());
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    for (const auto& [id, found] : *results) answer[id] = found;
    return answer;
}

}  // namespace quorvane
