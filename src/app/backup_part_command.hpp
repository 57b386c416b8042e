#pragma once

#include <cstdint>
#include <string_view>

#include "app/backups.hpp"
#include "base/app_state.hpp"
#include "base/dispatcher.hpp"

namespace quorvane {

// The body of backup_part, run on the pool with the ticket taken when the call came.
Result<nlohmann::json> store_backup_part(AppState& state, const BackupTicket& ticket, std::uint64_t index, std::string_view text, bool last);

// backup_part: one slice of an Unsaved Backup's JSON text; the last one stores the backup.
void add_backup_part_command(CommandTable& table);

}  // namespace quorvane
