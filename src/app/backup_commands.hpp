#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// backup_write, backup_read, backup_delete and backup_prune: asynchronous, their
// bodies on the pool.
void add_backup_commands(CommandTable& table);

}  // namespace quorvane
