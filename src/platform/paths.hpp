#pragma once
// How the OS resolves a path: links followed to the item they finally name. The path guard asks
// these questions; it never resolves a link itself.

#include <filesystem>

#include "platform/error.hpp"

namespace quorvane {

// The canonical absolute form of an existing item: every link followed, no "." or ".." left and
// no repeated separator. Fails with the errno when a part of it is missing, can't be searched,
// or loops; a path with a NUL byte in it fails with EINVAL rather than naming a shorter path.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& item);

// Whether the path names an existing folder, links followed. Anything that can't be asked is no.
bool is_folder(const std::filesystem::path& item);

// Whether the path itself is a symbolic link (a final link is not followed).
bool is_link(const std::filesystem::path& item);

}  // namespace quorvane
