#pragma once
// Removing items of a Workfolder: to the desktop's trash, so that the user can restore them, or
// for good where no trash exists. What could go to the trash is never deleted for good, the
// Workfolder's own folder is never removed, and a link named by the user is removed as the
// entry it is: what it leads to is never recycled or deleted.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/path_guard.hpp"
#include "platform/error.hpp"

namespace quorvane {

// What removing asks of the system. The commands use the real trash and file system; tests put
// in their own answers to reach what a test machine lacks (a volume without a trash, a removal
// that fails).
struct RemovalSystem {
    std::function<bool(const std::filesystem::path&)> can_trash;
    std::function<Result<>(const std::filesystem::path&)> move_to_trash;
    std::function<Result<>(const std::filesystem::path&)> delete_item;
};

// The desktop's trash and delete_item.
RemovalSystem system_removal();

// The absolute paths of the items, in the order given (a path given twice stays twice). An item
// that is a link stands for the link entry itself; any other item is its canonical path. Fails
// with the path guard's messages, or "The Workfolder itself can't be deleted here.".
Result<std::vector<std::filesystem::path>> resolve_items(const WorkfolderRef& workfolder, const std::vector<std::string>& paths);

// Whether every item can go to the trash; true for no items.
Result<bool> check_recycle_items(const WorkfolderRef& workfolder, const std::vector<std::string>& paths,
                                 const RemovalSystem& system = system_removal());

// Moves the items to the trash in order. Refuses before moving anything when one of them has no
// trash ("{} can't go to the Recycle Bin on this drive."); a later failure leaves the items
// moved before it in the trash.
Result<> recycle_items(const WorkfolderRef& workfolder, const std::vector<std::string>& paths,
                       const RemovalSystem& system = system_removal());

// Deletes the items for good, in order, but only when none of them could go to the trash. Stops
// at the first failure: items before it stay deleted, items after it untouched.
Result<> delete_items_permanently(const WorkfolderRef& workfolder, const std::vector<std::string>& paths,
                                  const RemovalSystem& system = system_removal());

// Removes one file, link or folder tree at an absolute path; links are removed as entries and
// never followed. Fails with "{path}: {system's error text}".
Result<> delete_item(const std::filesystem::path& item);

}  // namespace quorvane
