/*
 * Terminals are closed in two ways: one or a Workfolder's on detached threads, or all of them on
 * the calling thread. In the second case the registry is then emptied and the process list saved.
 */
#include "terminals/close.hpp"

#include <system_error>

#include <fmt/core.h>

#include "base/detached_thread.hpp"
#include "base/log.hpp"

namespace quorvane {

void close_terminal_soon(std::shared_ptr<Terminal> terminal) {
    try {
        // The lambda copies the shared_ptr, so the terminal lives until its console is closed,
        // even after the registry drops it.
        start_detached_thread("terminal close", [terminal] { close_pty(*terminal->pty); });
    } catch (const std::system_error& e) {
        // Without a thread the terminal is closed here: ending it late beats leaving it running.
        log_line(LogLevel::warn, fmt::format("close thread not started: {}", e.what()));
        close_pty(*terminal->pty);
    }
}

void close_workfolder_terminals(TerminalRegistry& registry, const std::string& workfolder_id) {
    for (auto& terminal : registry.all()) {
        if (terminal->workfolder_id == workfolder_id) close_terminal_soon(std::move(terminal));
    }
}

namespace {

void close_and_forget_all(TerminalRegistry& registry) {
    for (auto& terminal : registry.all()) close_pty(*terminal->pty);
    // The registry is cleared only after every console is closed, so the save that follows records
    // no terminals.
    registry.clear();
}

}  // namespace

void close_all_terminals(TerminalRegistry& registry) {
    close_and_forget_all(registry);
    save_processes(registry);
}

bool close_all_terminals_without_waiting(TerminalRegistry& registry) {
    close_and_forget_all(registry);
    return save_processes_unless_one_runs(registry);
}

}  // namespace quorvane
