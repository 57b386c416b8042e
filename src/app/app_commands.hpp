#pragma once
// The commands through which the page learns about the program, shows the window when it is
// ready, ends the program, reads and changes the settings and stores its Session State.

#include <cstddef>
#include <optional>
#include <string>

#include "base/dispatcher.hpp"

namespace quorvane {

// The Session State's compact JSON text may hold at most this many bytes.
constexpr std::size_t session_max_bytes = 1024 * 1024;

// The measurement mode named by QUORVANE_MEASURE: "keep" or "dispose" exactly, else none.
std::optional<std::string> measure_mode(const std::optional<std::string>& variable);

void add_app_commands(CommandTable& table);

}  // namespace quorvane
