#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// fs_list (asynchronous).
void add_listing_commands(CommandTable& table);

}  // namespace quorvane
