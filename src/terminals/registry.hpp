#pragma once
// The terminal registry: the one map of running terminals, and processes.json, the record of
// their shells that lets the next start end what a crashed run left behind.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/error.hpp"
#include "platform/process.hpp"
#include "platform/session_watchdog.hpp"
#include "terminals/terminal.hpp"
#include "terminals/tracked_process.hpp"

namespace quorvane {

// A registered terminal with its id.
struct RegisteredTerminal {
    std::string id;
    std::shared_ptr<Terminal> terminal;
};

class TerminalRegistry {
public:
    explicit TerminalRegistry(std::filesystem::path processes_file) : m_path(std::move(processes_file)) {}

    const std::filesystem::path& path() const { return m_path; }

    // The terminal map, each call under its lock, held only for the lookup, insert, removal or
    // copy. Callers close terminals from copies, outside the lock.
    void add(std::string id, std::shared_ptr<Terminal> terminal);
    void remove(const std::string& id);
    void clear();
    std::shared_ptr<Terminal> find(const std::string& id);  // none when there is no such terminal
    std::vector<std::shared_ptr<Terminal>> all();
    // Every terminal with its id, the oldest start first.
    std::vector<RegisteredTerminal> in_start_order();

    // The watchdog that ends the recorded sessions should the program die: from now on it is
    // told each list that is saved. Set once, before any terminal starts.
    void watch_with(std::shared_ptr<const SessionWatchdog> watchdog) { m_watchdog = std::move(watchdog); }

    // Saving reads the map and the watchdog under the save lock.
    friend void save_processes(TerminalRegistry& registry);

// The same, unless a save is running already (one held up by a data folder on a share that stopped
// answering, say): then nothing is waited for and it answers false.
bool save_processes_unless_one_runs(TerminalRegistry& registry);
    friend bool save_processes_unless_one_runs(TerminalRegistry& registry);

private:
    // The save itself, under the save lock.
    void write_processes();

    std::filesystem::path m_path;
    std::mutex m_map_mutex;
    std::unordered_map<std::string, std::shared_ptr<Terminal>> m_terminals;
    std::uint64_t m_last_serial = 0;
    // Serialises saves of processes.json: each save copies the map under it, so the list copied
    // last is always the one written last. Taken before the map's lock, never inside it.
    std::mutex m_save_mutex;
    std::shared_ptr<const SessionWatchdog> m_watchdog;
};

// The terminal of that id, or "Terminal not found.".
Result<std::shared_ptr<Terminal>> find_terminal(TerminalRegistry& registry, const std::string& id);

// Rewrites processes.json from the current map, and tells the watchdog the same list. Failures
// are logged, never reported.
void save_processes(TerminalRegistry& registry);

// The same, unless a save is running already (one held up by a data folder on a share that stopped
// answering, say): then nothing is waited for and it answers false.
bool save_processes_unless_one_runs(TerminalRegistry& registry);

// Reads processes.json of an earlier run, ends the recorded shells that are still the very
// processes recorded, with everything of their sessions, and what is left in the session of a
// recorded shell that is gone where it carries the terminal's mark; answers the empty registry
// with the file rewritten as "[]". Each process that refuses to end is logged, and the sweep goes
// on.
std::shared_ptr<TerminalRegistry> sweep_orphan_processes(const std::filesystem::path& data_folder, const ProcessKill& kill = kill_process);

}  // namespace quorvane
