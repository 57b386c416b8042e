#include "terminals/registry.hpp"

#include <vector>

#include <fmt/core.h>

#include "app/log.hpp"
#include "app/store.hpp"
#include "platform/process.hpp"

namespace quorvane {

namespace {

// Ends one recorded process if it is still the one recorded; answers whether it was ended.
bool end_orphan(const TrackedProcess& entry) {
    auto handle = ProcessHandle::open(entry.pid);
    if (!handle) return false;  // gone, or not ours to open
    bool ended = false;
    if (auto created = handle->creation_time(); created && *created == entry.created) {
        if (auto killed = handle->kill(); killed) {
            ended = true;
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
    if (auto saved = write_store_atomic(registry.path(), to_json(processes)); !saved) {
        log_line(LogLevel::warn, fmt::format("saving processes.json failed: {}", saved.error().message));
    }
}

std::shared_ptr<TerminalRegistry> sweep_orphan_processes(const std::filesystem::path& data_folder) {
    auto file = data_folder / "processes.json";
    // processes.json is never protected from rewriting: after the sweep its entries have served.
    auto recorded = read_store<std::vector<TrackedProcess>>(file, {}, read_tracked_processes);

    int ended = 0;
    for (const auto& entry : recorded.value) ended += end_orphan(entry) ? 1 : 0;
    if (ended > 0) log_line(LogLevel::warn, fmt::format("ended {} orphaned terminal process(es) from a previous run", ended));

    auto registry = std::make_shared<TerminalRegistry>(file);
    save_processes(*registry);
    return registry;
}

}  // namespace quorvane
