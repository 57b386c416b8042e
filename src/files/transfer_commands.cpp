#include "files/transfer_commands.hpp"

namespace quorvane {

void add_transfer_commands(CommandTable&) {}

}  // namespace quorvane
