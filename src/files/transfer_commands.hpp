#pragma once

#include "base/dispatcher.hpp"
#include "files/files_state.hpp"

namespace quorvane {

// fs_transfer_plan and fs_transfer_run (asynchronous) and fs_transfer_cancel (synchronous).
void add_transfer_commands(CommandTable& table);

// Asks every running copy or move to stop, as its cancel would: the program is ending.
void cancel_all_transfers(FilesState& files);

}  // namespace quorvane
