#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// open_website (asynchronous): the program's website in the default browser.
void add_website_commands(CommandTable& table);

}  // namespace quorvane
