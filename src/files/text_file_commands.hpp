#pragma once

#include "base/dispatcher.hpp"

namespace quorvane {

// file_open, file_save and file_stat (asynchronous).
void add_text_file_commands(CommandTable& table);

}  // namespace quorvane
