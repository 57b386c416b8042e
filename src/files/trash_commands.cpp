/*
 * Adds nothing to the command table it is given.
 */
#include "files/trash_commands.hpp"

namespace quorvane {

void add_trash_commands(CommandTable&) {}

}  // namespace quorvane
