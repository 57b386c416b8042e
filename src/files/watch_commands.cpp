#include "files/watch_commands.hpp"

namespace quorvane {

void add_watch_commands(CommandTable&) {}

}  // namespace quorvane
