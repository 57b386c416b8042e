#include "command_table.hpp"

#include "app/app_commands.hpp"
#include "app/backup_commands.hpp"
#include "app/backup_part_command.hpp"
#include "app/session_commands.hpp"
#include "app/settings_commands.hpp"
#include "files/create_rename_commands.hpp"
#include "files/listing_commands.hpp"
#include "files/recycle_commands.hpp"
#include "files/search_commands.hpp"
#include "files/shell_commands.hpp"
#include "files/text_file_commands.hpp"
#include "files/transfer_commands.hpp"
#include "files/watch_commands.hpp"
#include "files/website_commands.hpp"
#include "terminals/terminal_commands.hpp"
#include "workfolders/workfolder_commands.hpp"

namespace quorvane {

// Each file of commands is named after the commands it holds; scripts/deps prints every command
// with its file.
CommandTable make_command_table() {
    CommandTable table;
    add_app_commands(table);             // app/app_commands.cpp: app_info, app_ready, app_exit, pwsh_detect
    add_settings_commands(table);        // app/settings_commands.cpp: settings_get, settings_set
    add_session_commands(table);         // app/session_commands.cpp: session_load, session_save
    add_backup_commands(table);          // app/backup_commands.cpp: backup_write, backup_read, backup_delete, backup_prune
    add_backup_part_command(table);      // app/backup_part_command.cpp: backup_part
    add_terminal_commands(table);        // terminals/terminal_commands.cpp: terminal_*, terminals_*
    add_text_file_commands(table);       // files/text_file_commands.cpp: file_open, file_save, file_stat
    add_listing_commands(table);         // files/listing_commands.cpp: fs_list
    add_create_rename_commands(table);   // files/create_rename_commands.cpp: fs_create, fs_rename
    add_recycle_commands(table);         // files/recycle_commands.cpp: fs_recycle, fs_recycle_check, fs_delete_permanent
    add_search_commands(table);          // files/search_commands.cpp: fs_search
    add_watch_commands(table);           // files/watch_commands.cpp: fs_watch, fs_watch_files, fs_unwatch
    add_transfer_commands(table);        // files/transfer_commands.cpp: fs_transfer_plan, fs_transfer_run, fs_transfer_cancel
    add_shell_commands(table);           // files/shell_commands.cpp: shell_explorer, shell_open_default, shell_open_link
    add_website_commands(table);         // files/website_commands.cpp: open_website
    add_workfolder_commands(table);      // workfolders/workfolder_commands.cpp: workfolder_*, workfolders_*
    return table;
}

}  // namespace quorvane
