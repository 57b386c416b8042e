#pragma once

#include "app/backups.hpp"
#include "base/app_state.hpp"
#include "base/dispatcher.hpp"

namespace quorvane {

// The body of backup_delete, run on the pool with the ticket taken when the call came.
Result<nlohmann::json> delete_backup_in_turn(AppState& state, const BackupTicket& ticket);

// backup_write, backup_read, backup_delete and backup_prune: asynchronous, their
// bodies on the pool.
void add_backup_commands(CommandTable& table);

}  // namespace quorvane
