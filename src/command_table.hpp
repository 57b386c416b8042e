#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// Every command the program serves, from each subsystem.
CommandTable make_command_table();

}  // namespace quorvane
