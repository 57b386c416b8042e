#pragma once

#include "app/dispatcher.hpp"

namespace quorvane {

// fs_list, fs_create and fs_rename (asynchronous).
void add_listing_commands(CommandTable& table);

}  // namespace quorvane
