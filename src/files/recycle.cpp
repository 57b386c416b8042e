#include "files/recycle.hpp"

#include <cerrno>

#include <fmt/core.h>

#include "files/path_guard.hpp"
#include "platform/fs.hpp"
#include "platform/mounts.hpp"
#include "platform/paths.hpp"
#include "platform/trash.hpp"

namespace quorvane {

namespace {

constexpr std::string_view root_message = "The Workfolder itself can't be deleted here.";

// The parent part of a list of segments, as a relative path.
std::string join_parent(const std::vector<std::string>& segments) {
    std::string parent;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        if (i > 0) parent += '/';
        parent += segments[i];
    }
    return parent;
}

// One item: the folder that holds it resolved by the path guard, links followed, and the last
// name kept as it is, so that a link stands for itself and not for what it leads to.
Result<std::filesystem::path> resolve_item(const WorkfolderRef& workfolder, std::string_view relative) {
    auto segments = relative_segments(relative);
    if (!segments) return fail(segments.error());
    if (segments->empty()) return fail(std::string(root_message));
    auto parent = resolve_in_workfolder(workfolder.path, join_parent(*segments));
    if (!parent) {
        // The guard's message should name what the user named, the item; should the item
        // resolve after all (through a folder outside that leads back in), the parent's refusal holds.
        auto whole = resolve_in_workfolder(workfolder.path, relative);
        return fail(whole ? parent.error() : whole.error());
    }
    auto entry = *parent / segments->back();
    if (is_link(entry)) return entry;
    return resolve_in_workfolder(workfolder.path, relative);
}

// Whether an item went already, with an earlier item that is it or holds it: a folder and a
// file in it may both be selected, and the file is then gone with the folder.
bool removed_with(const std::vector<std::filesystem::path>& removed, const std::filesystem::path& item) {
    for (const auto& earlier : removed) {
        if (is_within(earlier, item)) return true;
    }
    return false;
}

}  // namespace

RemovalSystem system_removal() {
    return RemovalSystem{.can_trash = can_trash, .move_to_trash = move_to_trash, .delete_item = delete_item};
}

Result<std::vector<std::filesystem::path>> resolve_items(const WorkfolderRef& workfolder, const std::vector<std::string>& paths) {
    // A missing Workfolder folder is reported as such, also for an empty selection.
    if (auto root = resolve_in_workfolder(workfolder.path, ""); !root) return fail(root.error());
    std::vector<std::filesystem::path> items;
    items.reserve(paths.size());
    for (const auto& relative : paths) {
        auto item = resolve_item(workfolder, relative);
        if (!item) return fail(item.error());
        items.push_back(std::move(*item));
    }
    return items;
}

Result<bool> check_recycle_items(const WorkfolderRef& workfolder, const std::vector<std::string>& paths, const RemovalSystem& system) {
    auto items = resolve_items(workfolder, paths);
    if (!items) return fail(items.error());
    for (const auto& item : *items) {
        if (!system.can_trash(item)) return false;
    }
    return true;
}

Result<> recycle_items(const WorkfolderRef& workfolder, const std::vector<std::string>& paths, const RemovalSystem& system) {
    auto items = resolve_items(workfolder, paths);
    if (!items) return fail(items.error());
    for (const auto& item : *items) {
        if (!system.can_trash(item)) return fail(fmt::format("{} can't go to the Recycle Bin on this drive.", display_path(item)));
    }
    std::vector<std::filesystem::path> removed;
    for (const auto& item : *items) {
        if (removed_with(removed, item)) continue;
        if (auto moved = system.move_to_trash(item); !moved) return moved;
        removed.push_back(item);
    }
    return {};
}

Result<> delete_items_permanently(const WorkfolderRef& workfolder, const std::vector<std::string>& paths, const RemovalSystem& system) {
    auto items = resolve_items(workfolder, paths);
    if (!items) return fail(items.error());
    for (const auto& item : *items) {
        if (system.can_trash(item)) return fail("These items can go to the Recycle Bin; Quorvane does not delete them permanently.");
    }
    std::vector<std::filesystem::path> removed;
    for (const auto& item : *items) {
        if (removed_with(removed, item)) continue;
        if (auto deleted = system.delete_item(item); !deleted) return deleted;
        removed.push_back(item);
    }
    return {};
}

Result<> delete_item(const std::filesystem::path& item) {
    // Another file system, or another view of a folder, mounted inside the tree is not part of
    // it: emptying it would delete what lives elsewhere, and the mount point itself can't be
    // removed anyway. Nothing is removed then.
    for (const auto& point : current_mount_points()) {
        if (is_within(item, point)) return fail(fmt::format("{}: {}", display_path(point), system_error_text(EBUSY)));
    }
    if (auto removed = remove_tree(item); !removed) {
        return fail(Error{fmt::format("{}: {}", display_path(item), removed.error().message), removed.error().code});
    }
    return {};
}

}  // namespace quorvane
