#include "files/shell_commands.hpp"

namespace quorvane {

void add_shell_commands(CommandTable&) {}

}  // namespace quorvane
