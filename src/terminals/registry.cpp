#include "terminals/registry.hpp"

#include <vector>

#include <fmt/core.h>

#include "base/log.hpp"
#include "base/store.hpp"
#include "platform/process.hpp"

namespace quorvane {

namespace {

// Ends one recorded shell, with its session, if it is still the one recorded; answers how many
// processes were ended.
int end_orphan(const TrackedProcess& entry) {
    // The session first, while its leader is there to vouch for it: its background jobs go too.
    int ended = end_recorded_session(SessionLeader{entry.pid, entry.created}, WhenLeaderGone::leave_alone);
    if (ended > 0) return ended;
    // A recorded process that leads no session of its own is ended by itself.
    auto handle = ProcessHandle::open(entry.pid);
    if (!handle) return 0;  // gone, or not ours to open
    if (auto created = handle->creation_time(); created && *created == entry.created) {
        if (auto killed = handle->kill(); killed) {
            ended = 1;
        } else {
            log_line(LogLevel::warn, fmt::format("orphan {} not ended: {}", entry.pid, killed.error().message));
        }
    }
    if (auto closed = handle->close(); !closed) {
        log_line(LogLevel::warn, fmt::format("closing process handle failed: {}", closed.error().message));
    }
    return ended;
}

}  // namespace

Result<std::shared_ptr<Terminal>> find_terminal(TerminalRegistry& registry, const std::string& id) {
    std::lock_guard lock(registry.map_mutex());
    auto it = registry.terminals().find(id);
    if (it == registry.terminals().end()) return fail(std::string("Terminal not found."));
    return it->second;
}

void save_processes(TerminalRegistry& registry) {
    std::lock_guard save_lock(registry.save_mutex());
    std::vector<TrackedProcess> processes;
    {
        std::lock_guard lock(registry.map_mutex());
        processes.reserve(registry.terminals().size());
        for (const auto& [id, terminal] : registry.terminals()) processes.push_back(terminal->tracked());
    }
    if (const SessionWatchdog* watchdog = registry.watchdog()) {
        std::vector<SessionLeader> sessions;
        sessions.reserve(processes.size());
        for (const auto& process : processes) sessions.push_back(SessionLeader{process.pid, process.created});
        if (auto told = watchdog->watch(sessions); !told) {
            log_line(LogLevel::warn, fmt::format("telling the watchdog of the terminals failed: {}", told.error().message));
        }
    }
    if (auto saved = write_store_atomic(registry.path(), to_json(processes)); !saved) {
        log_line(LogLevel::warn, fmt::format("saving processes.json failed: {}", saved.error().message));
    }
}

std::shared_ptr<TerminalRegistry> sweep_orphan_processes(const std::filesystem::path& data_folder) {
    auto file = data_folder / "processes.json";
    // processes.json is never protected from rewriting: after the sweep its entries have served.
    auto recorded = read_store<std::vector<TrackedProcess>>(file, {}, read_tracked_processes);

    int ended = 0;
    for (const auto& entry : recorded.value) ended += end_orphan(entry);
    if (ended > 0) log_line(LogLevel::warn, fmt::format("ended {} orphaned terminal process(es) from a previous run", ended));

    auto registry = std::make_shared<TerminalRegistry>(file);
    save_processes(*registry);
    return registry;
}

}  // namespace quorvane
