#include "files/text_file_commands.hpp"

namespace quorvane {

void add_text_file_commands(CommandTable&) {}

}  // namespace quorvane
