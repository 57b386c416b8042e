#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// workfolders_list, workfolder_add, workfolder_remove, workfolder_rename, workfolder_update, workfolder_set_color, workfolder_set_path, workfolder_reorder (synchronous) and workfolders_check (asynchronous).
void add_workfolder_commands(CommandTable& table);

}  // namespace quorvane
