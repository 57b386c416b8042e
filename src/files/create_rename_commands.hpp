#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// fs_create and fs_rename (asynchronous).
void add_create_rename_commands(CommandTable& table);

}  // namespace quorvane
