#include "terminals/close.hpp"

#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "base/detached_thread.hpp"
#include "base/log.hpp"

namespace quorvane {

namespace {

std::vector<std::shared_ptr<Terminal>> collect(TerminalRegistry& registry, const std::string* workfolder_id) {
    std::vector<std::shared_ptr<Terminal>> found;
    std::lock_guard lock(registry.map_mutex());
    for (const auto& [id, terminal] : registry.terminals()) {
        if (!workfolder_id || terminal->workfolder_id == *workfolder_id) found.push_back(terminal);
    }
    return found;
}

}  // namespace

void close_terminal_soon(std::shared_ptr<Terminal> terminal) {
    try {
        start_detached_thread("terminal close", [terminal] { close_pty(*terminal->pty); });
    } catch (const std::system_error& e) {
        // Without a thread the terminal is closed here: ending it late beats leaving it running.
        log_line(LogLevel::warn, fmt::format("close thread not started: {}", e.what()));
        close_pty(*terminal->pty);
    }
}

void close_workfolder_terminals(TerminalRegistry& registry, const std::string& workfolder_id) {
    for (auto& terminal : collect(registry, &workfolder_id)) close_terminal_soon(std::move(terminal));
}

void close_all_terminals(TerminalRegistry& registry) {
    for (auto& terminal : collect(registry, nullptr)) close_pty(*terminal->pty);
    {
        std::lock_guard lock(registry.map_mutex());
        registry.terminals().clear();
    }
    save_processes(registry);
}

}  // namespace quorvane
