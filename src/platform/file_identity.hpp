#pragma once
// Which file or folder an entry is, whatever path reaches it, and the folders a walk of a tree is
// inside.

#include <cstdint>
#include <memory>

namespace quorvane {

// What a path itself names, a final link not followed: two paths with equal identities are one
// file reached by two names.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The folders a walk of a tree is inside, the innermost first; the folders below one share the
// part above them, so a wide tree waiting in a queue holds each folder once. A folder met again on
// its own path is mounted again inside its own tree: entering it would walk the tree round and
// round, one level deeper each time, until paths grew too long.
struct FoldersOnPath {
    FileIdentity identity;
    std::shared_ptr<const FoldersOnPath> parent;
};

// The path down to a folder: the folders above it, then it.
inline std::shared_ptr<const FoldersOnPath> path_down_to(std::shared_ptr<const FoldersOnPath> above, const FileIdentity& folder) {
    return std::make_shared<const FoldersOnPath>(FoldersOnPath{folder, std::move(above)});
}

inline bool is_on_path(const FoldersOnPath* folder, const FileIdentity& identity) {
    for (; folder; folder = folder->parent.get()) {
        if (folder->identity == identity) return true;
    }
    return false;
}

}  // namespace quorvane
