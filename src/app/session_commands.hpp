#pragma once
// The page's Session State: its layout, stored whole in session.json.

#include <cstddef>

#include "base/dispatcher.hpp"

namespace quorvane {

// The Session State's compact JSON text may hold at most this many bytes.
constexpr std::size_t session_max_bytes = 1024 * 1024;

// session_load and session_save (synchronous).
void add_session_commands(CommandTable& table);

}  // namespace quorvane
