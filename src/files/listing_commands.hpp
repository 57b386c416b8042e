#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// fs_list, fs_create and fs_rename (asynchronous).
void add_listing_commands(CommandTable& table);

}  // namespace quorvane
