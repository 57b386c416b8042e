/*
 * Builds a command table by handing one fresh table to three groups of commands in turn, each
 * adding its own entries.
 */
#include "app/command_table.hpp"

#include "app/app_commands.hpp"
#include "app/backup_commands.hpp"
#include "terminals/terminal_commands.hpp"

namespace quorvane {

CommandTable make_command_table() {
    CommandTable table;
    add_app_commands(table);
    add_backup_commands(table);
    add_terminal_commands(table);
    return table;
}

}  // namespace quorvane
