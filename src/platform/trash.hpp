#pragma once
// The desktop's trash: what the user removes goes there with the record that lets the file
// manager put it back. A final link is always the entry itself, never what it leads to.

#include <filesystem>

#include "platform/error.hpp"

namespace quorvane {

// Whether the entry at an absolute path can go to a trash on its file system. Anything that
// can't be asked (a missing entry, a file system without a trash we may use) is no.
bool can_trash(const std::filesystem::path& entry);

// Moves the entry, with all it holds, into the trash. Fails with the system's sentence, which
// names the entry.
Result<> move_to_trash(const std::filesystem::path& entry);

}  // namespace quorvane
