#pragma once
// Making a new empty file or folder in a Workfolder and renaming an item in place. Both answer
// with the item's new relative path, which the File Panel selects; neither ever touches the
// Workfolder's own folder or replaces another item.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quorvane {

// The relative path ("/" between segments, "" for the folder itself) of an absolute path that
// lies in the Workfolder whose folder is root, compared by whole path components; none when the
// root cannot be resolved or the item is not inside it.
std::optional<std::string> relative_display_path(std::string_view root, const std::filesystem::path& item);

enum class NewItem { file, folder };

// Makes an empty file or one folder called name in the folder parent (a relative path) and
// answers its relative path. Refuses a name another item there already has: ""{name}" already
// exists.".
Result<std::string> create_item(std::string_view root, std::string_view parent, std::string_view name, NewItem kind);

// Renames the item at the relative path in its own folder and answers its new relative path. A
// link is renamed itself, never what it leads to. The new name may not be another item's, also
// when it differs only in letter case: only when both names are the same file (a file system
// that ignores case) does the rename go on. The Workfolder's folder is refused.
Result<std::string> rename_item(std::string_view root, std::string_view relative, std::string_view name);

}  // namespace quorvane
