#pragma once
// The commands through which the page learns about the program, shows the window when it is
// ready, ends the program and finds PowerShell.

#include <optional>
#include <string>

#include "base/dispatcher.hpp"

namespace quorvane {

// The measurement mode named by QUORVANE_MEASURE: "keep" or "dispose" exactly, else none.
std::optional<std::string> measure_mode(const std::optional<std::string>& variable);

// app_info, app_ready, app_exit and pwsh_detect (synchronous).
void add_app_commands(CommandTable& table);

}  // namespace quorvane
