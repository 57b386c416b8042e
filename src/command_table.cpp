#include "command_table.hpp"

#include "app/app_commands.hpp"
#include "app/backup_commands.hpp"
#include "files/listing_commands.hpp"
#include "files/recycle_commands.hpp"
#include "files/shell_commands.hpp"
#include "files/text_file_commands.hpp"
#include "files/transfer_commands.hpp"
#include "files/watch_commands.hpp"
#include "terminals/terminal_commands.hpp"
#include "workfolders/workfolder_commands.hpp"

namespace quorvane {

CommandTable make_command_table() {
    CommandTable table;
    add_app_commands(table);
    add_backup_commands(table);
    add_terminal_commands(table);
    add_text_file_commands(table);
    add_listing_commands(table);
    add_trash_commands(table);
    add_shell_commands(table);
    add_workfolder_commands(table);
    add_watch_commands(table);
    add_transfer_commands(table);
    return table;
}

}  // namespace quorvane
