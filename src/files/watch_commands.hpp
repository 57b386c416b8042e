#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// fs_watch (asynchronous), fs_watch_files and fs_unwatch (synchronous).
void add_watch_commands(CommandTable& table);

}  // namespace quorvane
