#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// shell_explorer, shell_open_default and shell_open_link (asynchronous).
void add_shell_commands(CommandTable& table);

}  // namespace quorvane
