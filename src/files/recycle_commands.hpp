#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// fs_recycle_check, fs_recycle and fs_delete_permanent (asynchronous).
void add_recycle_commands(CommandTable& table);

}  // namespace quorvane
