#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// shell_explorer, shell_open_default, shell_open_link and open_website (asynchronous).
void add_shell_commands(CommandTable& table);

}  // namespace quorvane
