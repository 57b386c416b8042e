#include "terminals/registry.hpp"

#include <algorithm>
#include <vector>

#include <fmt/core.h>

#include "base/log.hpp"
#include "base/store.hpp"
#include "platform/process.hpp"

namespace quorvane {

namespace {

void log_not_ended(std::uint32_t pid, const Error& error) {
    log_line(LogLevel::warn, fmt::format("orphan {} not ended: {}", pid, error.message));
}

// Ends one recorded shell, with its session, if it is still the one recorded; answers how many
// processes were ended.
int end_orphan(const TrackedProcess& entry, const ProcessKill& kill) {
    // The session first, while its leader is there to vouch for it: its background jobs go too.
    // A shell killed with the program (and its watchdog) leaves its jobs in a session without a
    // leader: the terminal's mark on them vouches for it instead. A record of an earlier version
    // has no mark, and such a session is left alone.
    const auto when_gone = entry.terminal_id.empty() ? WhenLeaderGone::leave_alone : WhenLeaderGone::end_if_marked;
    auto session = end_recorded_session(SessionLeader{entry.pid, entry.created}, when_gone, terminal_mark(entry.terminal_id), kill);
    for (const auto& failure : session.failures) log_not_ended(failure.pid, failure.error);
    // The shell itself was among those asked to end, whatever they answered.
    if (session.ended > 0 || !session.failures.empty()) return session.ended;
    // A recorded process that leads no session of its own is ended by itself.
    auto handle = ProcessHandle::open(entry.pid);
    if (!handle) return 0;  // gone, or not ours to open
    int ended = 0;
    if (auto created = handle->creation_time(); created && *created == entry.created) {
        if (auto killed = kill(*handle); killed) {
            ended = 1;
        } else {
            log_not_ended(entry.pid, killed.error());
        }
    }
    if (auto closed = handle->close(); !closed) {
        log_line(LogLevel::warn, fmt::format("closing process handle failed: {}", closed.error().message));
    }
    return ended;
}

}  // namespace

void TerminalRegistry::add(std::string id, std::shared_ptr<Terminal> terminal) {
    std::lock_guard lock(m_map_mutex);
    terminal->serial = ++m_last_serial;
    m_terminals[std::move(id)] = std::move(terminal);
}

void TerminalRegistry::remove(const std::string& id) {
    std::lock_guard lock(m_map_mutex);
    m_terminals.erase(id);
}

void TerminalRegistry::clear() {
    std::lock_guard lock(m_map_mutex);
    m_terminals.clear();
}

std::shared_ptr<Terminal> TerminalRegistry::find(const std::string& id) {
    std::lock_guard lock(m_map_mutex);
    auto it = m_terminals.find(id);
    return it == m_terminals.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Terminal>> TerminalRegistry::all() {
    std::lock_guard lock(m_map_mutex);
    std::vector<std::shared_ptr<Terminal>> found;
    found.reserve(m_terminals.size());
    for (const auto& [id, terminal] : m_terminals) found.push_back(terminal);
    return found;
}

std::vector<RegisteredTerminal> TerminalRegistry::in_start_order() {
    std::vector<RegisteredTerminal> found;
    {
        std::lock_guard lock(m_map_mutex);
        found.reserve(m_terminals.size());
        for (const auto& [id, terminal] : m_terminals) found.push_back(RegisteredTerminal{id, terminal});
    }
    std::ranges::sort(found, {}, [](const RegisteredTerminal& entry) { return entry.terminal->serial; });
    return found;
}

Result<std::shared_ptr<Terminal>> find_terminal(TerminalRegistry& registry, const std::string& id) {
    auto terminal = registry.find(id);
    if (!terminal) return fail(std::string("Terminal not found."));
    return terminal;
}

void save_processes(TerminalRegistry& registry) {
    std::lock_guard save_lock(registry.m_save_mutex);
    registry.write_processes();
}

bool save_processes_unless_one_runs(TerminalRegistry& registry) {
    std::unique_lock save_lock(registry.m_save_mutex, std::try_to_lock);
    if (!save_lock.owns_lock()) return false;
    registry.write_processes();
    return true;
}

void TerminalRegistry::write_processes() {
    std::vector<TrackedProcess> processes;
    {
        std::lock_guard lock(m_map_mutex);
        processes.reserve(m_terminals.size());
        for (const auto& [id, terminal] : m_terminals) processes.push_back(TrackedProcess{terminal->pty->pid, terminal->pty->created, id});
    }
    if (const SessionWatchdog* watchdog = m_watchdog.get()) {
        std::vector<SessionLeader> sessions;
        sessions.reserve(processes.size());
        for (const auto& process : processes) sessions.push_back(SessionLeader{process.pid, process.created});
        if (auto told = watchdog->watch(sessions); !told) {
            log_line(LogLevel::warn, fmt::format("telling the watchdog of the terminals failed: {}", told.error().message));
        }
    }
    if (auto saved = write_store_atomic(path(), to_json(processes)); !saved) {
        log_line(LogLevel::warn, fmt::format("saving processes.json failed: {}", saved.error().message));
    }
}

std::shared_ptr<TerminalRegistry> sweep_orphan_processes(const std::filesystem::path& data_folder, const ProcessKill& kill) {
    auto file = data_folder / "processes.json";
    // processes.json is never protected from rewriting: after the sweep its entries have served.
    auto recorded = read_store<std::vector<TrackedProcess>>(file, {}, read_tracked_processes);

    int ended = 0;
    for (const auto& entry : recorded.value) ended += end_orphan(entry, kill);
    if (ended > 0) log_line(LogLevel::warn, fmt::format("ended {} orphaned terminal process(es) from a previous run", ended));

    auto registry = std::make_shared<TerminalRegistry>(file);
    save_processes(*registry);
    return registry;
}

}  // namespace quorvane
