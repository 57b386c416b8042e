#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// settings_get and settings_set (synchronous): the settings the page shows and changes.
void add_settings_commands(CommandTable& table);

}  // namespace quorvane
