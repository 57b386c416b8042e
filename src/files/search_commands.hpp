#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// fs_search (synchronous): starts a file-name search whose results arrive as events.
void add_search_commands(CommandTable& table);

}  // namespace quorvane
