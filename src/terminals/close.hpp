#pragma once
// Closing terminals: one, a Workfolder's, or all at exit. Closing ends the shell's session and
// then the console; the exit watcher then removes the terminal and reports its end.

#include <memory>
#include <string>

#include "terminals/registry.hpp"

namespace quorvane {

// Closes a terminal on a short-lived thread of its own; the caller does not wait.
void close_terminal_soon(std::shared_ptr<Terminal> terminal);

// Closes every terminal of a Workfolder, each on its own short-lived thread.
void close_workfolder_terminals(TerminalRegistry& registry, const std::string& workfolder_id);

// Closes every terminal on the calling thread, empties the map and writes processes.json as "[]".
void close_all_terminals(TerminalRegistry& registry);

// The same for an end that waits for nothing more: processes.json is written only if no save of it
// is running already; answers whether it was written.
bool close_all_terminals_without_waiting(TerminalRegistry& registry);

}  // namespace quorvane
