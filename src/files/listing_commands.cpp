#include "files/listing_commands.hpp"

namespace quorvane {

void add_listing_commands(CommandTable&) {}

}  // namespace quorvane
