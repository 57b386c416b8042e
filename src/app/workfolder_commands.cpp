/*
 * Registers no commands; the table it is given is left unchanged.
 */
#include "app/workfolder_commands.hpp"

namespace quorvane {

void add_workfolder_commands(CommandTable&) {}

}  // namespace quorvane
