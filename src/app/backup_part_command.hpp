#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// backup_part: one slice of an Unsaved Backup's JSON text; the last one stores the backup.
void add_backup_part_command(CommandTable& table);

}  // namespace quorvane
