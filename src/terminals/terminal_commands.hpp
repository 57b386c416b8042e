#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// terminal_spawn, terminal_write, terminal_resize, terminal_attach, terminal_detach,
// terminal_close, terminals_close_workfolder, terminals_list (synchronous) and terminals_busy
// (asynchronous).
void add_terminal_commands(CommandTable& table);

}  // namespace quorvane
